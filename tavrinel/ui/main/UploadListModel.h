#pragma once

#include <QAbstractTableModel>

#include "tavrinel/ui/logic/UploadListRows.h"

namespace tavrinel {

class StringSource;

// The upload list's rows as a Qt table model: only the rows on screen are ever converted to
// text, so ten thousand studies cost nothing until they are scrolled to.
class UploadListModel final : public QAbstractTableModel, public UploadListListener {
public:
    UploadListModel(const UploadListRows& rows, const StringSource& strings,
                    QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The study number of a row (the row's item data).
    std::int32_t StudyNumberAt(int row) const;

    void BeginInsertAtTop(std::size_t count) override;
    void EndInsert() override;
    void BeginRemove(std::size_t index) override;
    void EndRemove() override;
    void RowChanged(std::size_t index) override;

private:
    const UploadListRows& m_rows;
    const StringSource& m_strings;
};

}  // namespace tavrinel
