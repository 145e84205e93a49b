/*
 * Builds and checks the local-time stamp that custom kit names end in, and finds the kit files of
 * a folder. kitTimeStamp formats a moment with its zone offset and kitFullName appends that to a
 * base name. isKitTimeStamp and its digit helpers parse such text back field by field, so
 * hasStampedForm recognises the names kitFullName makes. listKitFiles filters a folder's entries
 * by name and keeps only the paths that files::pathInside accepts.
 */
#include "orvanta/tables/aakit_names.hpp"

#include <dirent.h>

#include <algorithm>
#include <ctime>
#include <fmt/format.h>

#include "orvanta/base/files.hpp"

namespace orvanta::tables {

namespace {

// Reads exactly n decimal digits starting at from into out; it returns false when the run passes
// the end or holds a non-digit, and out then holds a partial value.
bool digits(std::string_view s, std::size_t from, std::size_t n, int& out) {
    if (from + n > s.size()) return false;
    out = 0;
    for (std::size_t i = from; i < from + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// Valid only for months 1 to 12, since the index is unchecked; February gets 29 in Gregorian leap
// years, so 1900 gives 28 and 2000 gives 29.
int daysIn(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// "%Y%m%d%H%M%S", every field at its full width.
bool isDateTime(std::string_view s) {
    int y, mo, d, h, mi, se;
    if (s.size() != 14 || !digits(s, 0, 4, y) || !digits(s, 4, 2, mo) || !digits(s, 6, 2, d) ||
        !digits(s, 8, 2, h) || !digits(s, 10, 2, mi) || !digits(s, 12, 2, se))
        return false;
    // The month is range-checked before daysIn sees it, and year 0 is refused.
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > daysIn(y, mo)) return false;
    return h <= 23 && mi <= 59 && se <= 59;
}

// "%z" without a colon: sign, hours, minutes.
bool isOffset(std::string_view s) {
    int h, m;
    // Exactly five characters such as "-0530"; the minutes must be 00 to 59.
    return s.size() == 5 && (s[0] == '+' || s[0] == '-') && digits(s, 1, 2, h) && digits(s, 3, 2, m) && m <= 59;
}

}  // namespace

std::string kitTimeStamp(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto since = t.time_since_epoch();
    // floor, not truncation, keeps the sub-second remainder non-negative for moments before the
    // epoch, so micros stays within 0 to 999999.
    const auto secs = floor<seconds>(since);
    const auto micros = duration_cast<microseconds>(since - secs).count();
    const std::time_t tt = static_cast<std::time_t>(secs.count());
    // The zone may have been changed since the last stamp (TZ and tzset).
    tzset();
    std::tm tm{};
    localtime_r(&tt, &tm);
    // tm_gmtoff is seconds east of UTC: -19800 gives absOff 19800, so hours 5 and minutes 30, and
    // the stamp ends "-0530".
    const long off = tm.tm_gmtoff;
    const long absOff = off < 0 ? -off : off;
    // micros / 10000 truncates to hundredths: 987654 microseconds gives 98.
    return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}{:02}{}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros / 10000, off < 0 ? '-' : '+',
                       absOff / 3600, absOff % 3600 / 60);
}

std::string kitFullName(std::string_view base, std::chrono::system_clock::time_point t) {
    return std::string(base) + "_" + kitTimeStamp(t);
}

bool isKitTimeStamp(std::string_view text) {
    const std::size_t sign = text.find_first_of("+-");
    // The sign must leave two characters before it for the hundredths, which are skipped unread;
    // in a stamp from kitTimeStamp the sign sits at index 16.
    if (sign == std::string_view::npos || sign < 2) return false;
    if (!isDateTime(text.substr(0, sign - 2))) return false;
    // The offset runs from the sign to the next '+' after it, or to the end of the text.
    const std::size_t end = text.find('+', sign + 1);
    return isOffset(text.substr(sign, end == std::string_view::npos ? std::string_view::npos : end - sign));
}

bool hasStampedForm(std::string_view name) {
    // Only the text after the last '_' is tested, so a base name may itself contain '_'.
    const std::size_t last = name.rfind('_');
    return last != std::string_view::npos && isKitTimeStamp(name.substr(last + 1));
}

std::string kitFileName(std::string_view name) { return "AAKIT_" + std::string(name) + ".csv"; }

std::vector<std::string> listKitFiles(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string_view n = e->d_name;
            // Ten characters is "AAKIT_" plus ".csv"; the match is case-sensitive, and entries of
            // any file type pass this test.
            if (n.size() >= 10 && n.starts_with("AAKIT_") && n.ends_with(".csv")) names.emplace_back(n);
        }
        closedir(d);
    }
    // Sorting before filtering fixes the order in which the loader reads the files.
    std::sort(names.begin(), names.end());
    // A kit file that is a link leading out of the folder is no kit of it.
    std::vector<std::string> paths;
    for (const std::string& n : names)
        if (auto path = files::pathInside(dir, n)) paths.push_back(std::move(*path));
    return paths;
}

}  // namespace orvanta::tables
