/*
 * Turns the model's small enums into fixed texts and back. Each enum has one array listing its
 * values and one switch giving their texts; the reverse lookup walks the array and compares
 * against the switch, so the two directions cannot disagree. A new enumerator therefore needs both
 * an entry in the array and a case in the switch.
 */
#include "KestoUI/model/ModelTypes.h"

namespace kesto::ui {

namespace {

// Returns the first value whose text equals raw, or nullopt when none does, leaving the fallback
// to the caller. "Vectorscope" gives ScopeMode::vector, while "vector" gives nothing.
template <class E, size_t N>
std::optional<E> fromRaw(const std::array<E, N>& all, std::string_view raw) {
    for (E value : all)
        if (rawValue(value) == raw) return value;
    return std::nullopt;
}

} // namespace

const std::array<CompareMode, 3>& allCompareModes() {
    // Static storage keeps the returned reference valid after the call.
    static constexpr std::array<CompareMode, 3> all{CompareMode::off, CompareMode::split, CompareMode::sideBySide};
    return all;
}

std::string_view rawValue(CompareMode mode) {
    switch (mode) {
    case CompareMode::off: return "off";
    case CompareMode::split: return "split";
    case CompareMode::sideBySide: return "sideBySide";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "off";
}

std::optional<CompareMode> compareModeFromRawValue(std::string_view raw) { return fromRaw(allCompareModes(), raw); }

const std::array<ScopeMode, 3>& allScopeModes() {
    static constexpr std::array<ScopeMode, 3> all{ScopeMode::histogram, ScopeMode::parade, ScopeMode::vector};
    return all;
}

std::string_view rawValue(ScopeMode mode) {
    switch (mode) {
    case ScopeMode::histogram: return "Histogram";
    case ScopeMode::parade: return "Parade";
    case ScopeMode::vector: return "Vectorscope";
    }
    return "Histogram";
}

std::optional<ScopeMode> scopeModeFromRawValue(std::string_view raw) { return fromRaw(allScopeModes(), raw); }

const std::array<LibraryFilter, 5>& allLibraryFilters() {
    // A filter left out here would still have a text but could not be found from it.
    static constexpr std::array<LibraryFilter, 5> all{LibraryFilter::all, LibraryFilter::picks,
                                                      LibraryFilter::threeStars, LibraryFilter::edited,
                                                      LibraryFilter::unrejected};
    return all;
}

std::string_view rawValue(LibraryFilter filter) {
    switch (filter) {
    case LibraryFilter::all: return "all";
    case LibraryFilter::picks: return "picks";
    case LibraryFilter::threeStars: return "threeStars";
    case LibraryFilter::edited: return "edited";
    case LibraryFilter::unrejected: return "unrejected";
    }
    return "all";
}

std::optional<LibraryFilter> libraryFilterFromRawValue(std::string_view raw) {
    return fromRaw(allLibraryFilters(), raw);
}

} // namespace kesto::ui
