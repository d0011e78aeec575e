#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavrinel {

// The upload list's columns, in display order.
namespace UploadColumn {
constexpr int PatientName = 0;
constexpr int PatientId = 1;
constexpr int PatientSex = 2;
constexpr int PatientAge = 3;
constexpr int BirthDate = 4;
constexpr int Status = 5;
constexpr int Institution = 6;
constexpr int Modality = 7;
constexpr int Description = 8;
constexpr int FileCount = 9;
constexpr int AccessionNumber = 10;
constexpr int CreationTime = 11;
constexpr int UploadTime = 12;
constexpr int PathList = 13;
constexpr int Count = 14;
}  // namespace UploadColumn

// Title string number and width in pixels of each column.
struct UploadColumnLook {
    int titleId;
    int width;
};
const std::array<UploadColumnLook, UploadColumn::Count>& UploadColumnLooks();

// One row: the cells as the list shows them (in the in-memory code page, except the status text,
// which is a UTF-8 resource text), the study it belongs to, and its upload progress.
struct UploadListRow {
    std::array<std::string, UploadColumn::Count> cells;
    std::int32_t studyNumber = 0;
    std::int32_t uploadedFiles = 0;
    std::int32_t totalFiles = 0;
    bool hasFailedFiles = false;

    // The status text with the progress beside it: "Uploading 3/10".
    std::string StatusCell() const;
};

// Told of every change of the rows, so a view can follow them.
class UploadListListener {
public:
    virtual ~UploadListListener() = default;
    virtual void BeginInsertAtTop(std::size_t count) = 0;
    virtual void EndInsert() = 0;
    virtual void BeginRemove(std::size_t index) = 0;
    virtual void EndRemove() = 0;
    virtual void RowChanged(std::size_t index) = 0;
};

// The rows of the upload list, newest at the top (index 0), with a map from study number to
// row so that a changed study finds its row at once however long the list is.
class UploadListRows {
public:
    void SetListener(UploadListListener* listener) { m_listener = listener; }

    std::size_t Size() const { return m_rows.size(); }
    // Index 0 is the top row.
    const UploadListRow& At(std::size_t index) const;
    // The index of the row of a study, or -1.
    std::ptrdiff_t IndexOf(std::int32_t studyNumber) const;

    // Adds rows at the top; the last one added becomes the top row.
    void InsertAtTop(std::vector<UploadListRow> rows);
    // Changes the row of a study in place; false when the study has no row.
    template <typename Change>
    bool Update(std::int32_t studyNumber, Change change) {
        const std::ptrdiff_t index = IndexOf(studyNumber);
        if (index < 0) return false;
        change(m_rows[Position(static_cast<std::size_t>(index))]);
        if (m_listener != nullptr) m_listener->RowChanged(static_cast<std::size_t>(index));
        return true;
    }
    // False when the study has no row.
    bool Remove(std::int32_t studyNumber);

private:
    // Rows are kept oldest first, so that adding at the top appends.
    std::size_t Position(std::size_t index) const { return m_rows.size() - 1 - index; }

    std::vector<UploadListRow> m_rows;
    std::unordered_map<std::int32_t, std::size_t> m_positionByNumber;
    UploadListListener* m_listener = nullptr;
};

}  // namespace tavrinel
