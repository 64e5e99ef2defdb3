/*
 * Picks the list back end for the platform and keeps a vector of application values in step with a
 * list's rows. The vector may lag behind the rows, so writers pad it first and get checks its
 * length.
 */
#include "k83wxcontrols/list_rows.h"

#include <algorithm>

namespace k83wxcontrols {

ListPlatform current_list_platform() {
#if defined(_WIN32)
    return ListPlatform::on_windows;
#elif defined(__APPLE__)
    return ListPlatform::on_macos;
#elif defined(__linux__)
    return ListPlatform::on_linux;
#else
    return ListPlatform::on_other;
#endif
}

ListBackend choose_list_backend(ListPlatform platform, bool force_dataview) {
    if (force_dataview || platform == ListPlatform::on_linux || platform == ListPlatform::on_macos)
        return ListBackend::data_view;
    return ListBackend::report_list;
}

// The inner max keeps the upper bound from falling below 0, which std::clamp does not allow. With
// 3 rows, index 7 becomes 3 and -1 becomes 0.
long clamp_insert_index(long index, long count) { return std::clamp(index, 0L, std::max(count, 0L)); }

void RowData::pad_to(long length) {
    if (length > stored()) values_.resize(static_cast<size_t>(length));
}

void RowData::appended(long rows_before, std::any data) {
    // With 1 value stored and 3 rows before, two absent values are added and the new one lands at
    // index 3.
    pad_to(rows_before);
    values_.insert(values_.begin() + std::max(rows_before, 0L), std::move(data));
}

void RowData::inserted(long index, std::any data) {
    if (index < 0) index = 0;
    pad_to(index);
    values_.insert(values_.begin() + index, std::move(data));
}

void RowData::erased(long index) {
    // A row past the stored values has nothing to remove; otherwise later values move down one row
    // with their rows.
    if (index >= 0 && index < stored()) values_.erase(values_.begin() + index);
}

void RowData::set(long row, long row_count, std::any data) {
    if (!valid_row(row, row_count)) return;
    pad_to(row_count);
    values_[static_cast<size_t>(row)] = std::move(data);
}

std::any RowData::get(long row, long row_count) const {
    if (!valid_row(row, row_count) || row >= stored()) return {};
    return values_[static_cast<size_t>(row)];
}

}  // namespace k83wxcontrols
