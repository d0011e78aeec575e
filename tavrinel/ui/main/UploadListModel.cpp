/*
 * Presents the upload rows to Qt views without keeping a copy: every cell, colour and count is
 * read from the shared rows when a view asks. Whoever changes the rows calls the Begin method
 * before the change and the matching End method after it, so that views keep their selection and
 * scroll position in step. A change inside a row needs only RowChanged.
 */
#include "tavrinel/ui/main/UploadListModel.h"

#include <QBrush>
#include <QColor>

#include "tavrinel/base/TextConvert.h"
#include "tavrinel/platform/LanguageResources.h"

namespace tavrinel {
namespace {

// Cells hold the in-memory code page; the status text is a resource text (UTF-8).
QString FromMemory(const std::string& text) {
    // With UTF-8 as the narrow charset the bytes are already right, so the conversion is skipped.
    if (NarrowCharset() == "UTF-8") return QString::fromUtf8(text);
    return QString::fromUtf8(AnsiToUtf8(text));
}

}  // namespace

UploadListModel::UploadListModel(const UploadListRows& rows, const StringSource& strings,
                                 QObject* parent)
    : QAbstractTableModel(parent), m_rows(rows), m_strings(strings) {}

int UploadListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells of a table have no children, so the count is 0.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.Size());
}

int UploadListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : UploadColumn::Count;
}

QVariant UploadListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const UploadListRow& row = m_rows.At(static_cast<std::size_t>(index.row()));
    switch (role) {
        case Qt::DisplayRole:
            if (index.column() == UploadColumn::Status) {
                // The status text is UTF-8 already; passing it through FromMemory could convert it
                // twice.
                return QString::fromUtf8(row.StatusCell());
            }
            return FromMemory(row.cells[static_cast<std::size_t>(index.column())]);
        case Qt::ForegroundRole:
            if (row.hasFailedFiles) return QBrush(QColor(160, 20, 20));
            return {};
        case Qt::BackgroundRole:
            if (row.hasFailedFiles) return QBrush(QColor(255, 226, 222));
            return {};
        default:
            return {};
    }
}

QVariant UploadListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section < 0 || section >= UploadColumn::Count) return {};
    const UploadColumnLook& look = UploadColumnLooks()[static_cast<std::size_t>(section)];
    return QString::fromUtf8(m_strings.LoadString(look.titleId));
}

// Gives 0 for a row outside the list.
std::int32_t UploadListModel::StudyNumberAt(int row) const {
    if (row < 0 || row >= rowCount()) return 0;
    return m_rows.At(static_cast<std::size_t>(row)).studyNumber;
}

void UploadListModel::BeginInsertAtTop(std::size_t count) {
    // Qt wants the first and last new row, inclusive: a count of 3 announces rows 0 to 2, so count
    // must be at least 1.
    beginInsertRows(QModelIndex(), 0, static_cast<int>(count) - 1);
}

void UploadListModel::EndInsert() {
    endInsertRows();
}

void UploadListModel::BeginRemove(std::size_t index) {
    beginRemoveRows(QModelIndex(), static_cast<int>(index), static_cast<int>(index));
}

void UploadListModel::EndRemove() {
    endRemoveRows();
}

void UploadListModel::RowChanged(std::size_t index) {
    const int row = static_cast<int>(index);
    // Both corners lie in the same row, so the whole row is repainted, including its failure
    // colours.
    emit dataChanged(this->index(row, 0), this->index(row, UploadColumn::Count - 1));
}

}  // namespace tavrinel
