// Index and row-data rules of UniversalListCtrl, kept apart from the toolkit so they are tested
// without a display. Threads: GUI thread (plain values).
#pragma once

#include <any>
#include <vector>

namespace k83wxcontrols {

/// The two toolkit lists behind UniversalListCtrl.
enum class ListBackend {
    data_view,    ///< a data-view list; the check state lives in a toggle column
    report_list,  ///< a report-mode list with the list's own row check boxes
};

/// The operating systems that decide the back end.
enum class ListPlatform { on_linux, on_macos, on_windows, on_other };

/// The system this program was built for.
ListPlatform current_list_platform();

/// The data view on Linux and macOS (it serves screen readers better there) or when forced;
/// the report list everywhere else.
ListBackend choose_list_backend(ListPlatform platform, bool force_dataview);

/// True when 0 <= index < count.
inline bool valid_row(long index, long count) { return index >= 0 && index < count; }

/// An insert position limited to 0 ... count.
long clamp_insert_index(long index, long count);

/// Application values, one per row; an empty std::any is an absent value. Rows the caller added
/// to the control directly have no entry until one is set, so the stored length may be shorter
/// than the row count: every operation pads with absent values instead of reading past the end.
class RowData {
public:
    /// A row was added at the end of a list that had `rows_before` rows.
    void appended(long rows_before, std::any data = {});
    /// A row was inserted at `index` (already clamped).
    void inserted(long index, std::any data = {});
    /// Row `index` was deleted.
    void erased(long index);
    void clear() { values_.clear(); }

    /// Stores `data` for `row` of a list with `row_count` rows; ignored for an invalid row.
    void set(long row, long row_count, std::any data);
    /// The value of `row`; absent for an invalid row or one beyond the stored values.
    std::any get(long row, long row_count) const;

    long stored() const { return static_cast<long>(values_.size()); }

private:
    void pad_to(long length);
    std::vector<std::any> values_;
};

}  // namespace k83wxcontrols
