/*
 * Holds the rows of the upload list in a vector that runs opposite to what callers see: index 0
 * for them is the last element here. A map from study number to vector position spares lookups a
 * search, so both containers have to change together. Inserts and removals are bracketed by
 * listener calls, one before the rows change and one after, so a view can follow. The status cell
 * is put together on demand from the text and the two counts.
 */
#include "tavrinel/ui/logic/UploadListRows.h"

namespace tavrinel {

const std::array<UploadColumnLook, UploadColumn::Count>& UploadColumnLooks() {
    // The status column is wider than the other columns' 60 pixels: it also shows the progress.
    static const std::array<UploadColumnLook, UploadColumn::Count> looks{{
        {167, 80},
        {168, 60},
        {169, 50},
        {170, 50},
        {171, 80},
        {172, 150},
        {173, 200},
        {174, 65},
        {175, 80},
        {176, 60},
        {177, 100},
        {178, 80},
        {179, 80},
        {180, 260},
    }};
    return looks;
}

std::string UploadListRow::StatusCell() const {
    const std::string progress = std::to_string(uploadedFiles) + "/" + std::to_string(totalFiles);
    const std::string& status = cells[UploadColumn::Status];
    return status.empty() ? progress : status + " " + progress;
}

const UploadListRow& UploadListRows::At(std::size_t index) const {
    // An index past the end wraps to a huge position, so at() throws instead of reading a wrong
    // row.
    return m_rows.at(Position(index));
}

std::ptrdiff_t UploadListRows::IndexOf(std::int32_t studyNumber) const {
    const auto found = m_positionByNumber.find(studyNumber);
    if (found == m_positionByNumber.end()) return -1;
    // Same mirroring as Position, the other way round: with 5 rows, position 4 is index 0 and
    // position 0 is index 4.
    return static_cast<std::ptrdiff_t>(m_rows.size() - 1 - found->second);
}

void UploadListRows::InsertAtTop(std::vector<UploadListRow> rows) {
    if (rows.empty()) return;
    if (m_listener != nullptr) m_listener->BeginInsertAtTop(rows.size());
    m_rows.reserve(m_rows.size() + rows.size());
    for (UploadListRow& row : rows) {
        // Must come before push_back: the present size is the slot this row will take, and
        // row.studyNumber is read before the row is moved away.
        m_positionByNumber[row.studyNumber] = m_rows.size();
        m_rows.push_back(std::move(row));
    }
    if (m_listener != nullptr) m_listener->EndInsert();
}

bool UploadListRows::Remove(std::int32_t studyNumber) {
    const std::ptrdiff_t index = IndexOf(studyNumber);
    if (index < 0) return false;
    const std::size_t position = Position(static_cast<std::size_t>(index));
    if (m_listener != nullptr) m_listener->BeginRemove(static_cast<std::size_t>(index));
    m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(position));
    m_positionByNumber.erase(studyNumber);
    // Deletes are rare and by hand: renumbering the older rows is cheap enough.
    for (std::size_t later = position; later < m_rows.size(); ++later) {
        // Removing position 1 of 4 moves positions 2 and 3 to 1 and 2, and the map has to say so
        // before the next lookup.
        m_positionByNumber[m_rows[later].studyNumber] = later;
    }
    if (m_listener != nullptr) m_listener->EndRemove();
    return true;
}

}  // namespace tavrinel
