/*
 * Converts between time points and RFC 3339 text with integer calendar arithmetic. Formatting
 * shifts the time by the offset and splits it into days and seconds; parsing does the reverse and
 * subtracts the offset. Both count days in 400-year eras of 146097 days, with years starting in
 * March so that a leap day falls at the end.
 */
#include "base/rfc3339.h"

#include <cstdio>
#include <ctime>

#include "base/os_file.h"

namespace {

using namespace std::chrono;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  // January and February belong to the previous March-based year. 1970-01-01 becomes year 1969,
  // era 4, year 369 of the era and day 306, which is 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  long long era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Reads the local clock fields as if they were UTC and takes the difference: 12:00 local at 10:00
// UTC gives 7200. The result holds for that instant only, as daylight saving may change it.
long localOffset(std::time_t tt) {
  std::tm l = localTime(tt);
  long long asUtc = daysFromCivil(l.tm_year + 1900, static_cast<unsigned>(l.tm_mon + 1),
                                  static_cast<unsigned>(l.tm_mday)) * 86400 +
                    l.tm_hour * 3600 + l.tm_min * 60 + l.tm_sec;
  return static_cast<long>(asUtc - static_cast<long long>(tt));
}

bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::string formatRFC3339(system_clock::time_point t, long offsetSeconds) {
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  long long secs = ns / 1000000000;
  long long frac = ns % 1000000000;
  // Division truncates toward zero, so times before 1970 need a borrow: -0.5 s becomes second -1
  // plus 500000000 ns, printed as 23:59:59.5.
  if (frac < 0) {
    frac += 1000000000;
    secs -= 1;
  }
  long long local = secs + offsetSeconds;
  long long days = local / 86400;
  long long rem = local % 86400;
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  // civil from days
  long long z = days + 719468;
  // Subtracting 146096 first makes the division round down for negative day counts.
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365; the era's last day, 146096, gives 145999 / 365
  // = 399, not 400.
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = static_cast<long long>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  unsigned d = doy - (153 * mp + 2) / 5 + 1;
  unsigned m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;

  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", y, m, d,
                        rem / 3600, rem / 60 % 60, rem % 60);
  std::string out(buf, static_cast<size_t>(n));
  // A fraction of 500000000 prints as ".5". It is not zero here, so the trimming stops at a digit
  // before it reaches the point.
  if (frac) {
    char f[16];
    std::snprintf(f, sizeof f, ".%09lld", frac);
    std::string fs(f);
    while (fs.back() == '0') fs.pop_back();
    out += fs;
  }
  if (offsetSeconds == 0) {
    out += 'Z';
  } else {
    long o = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", offsetSeconds < 0 ? '-' : '+', o / 3600,
                  o / 60 % 60);
    out += buf;
  }
  return out;
}

std::string formatRFC3339Local(system_clock::time_point t) {
  return formatRFC3339(t, localOffset(system_clock::to_time_t(t)));
}

std::optional<system_clock::time_point> parseRFC3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  // The size test comes before the first direct index; 20 is the 19 characters of date and time
  // plus at least "Z".
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) ||
      s[7] != '-' || !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') ||
      !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' ||
      !digits(s, 17, 2, se))
    return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59) return std::nullopt;
  size_t p = 19;
  long long frac = 0;
  if (p < s.size() && s[p] == '.') {
    p++;
    int nd = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      // Digits after the ninth are read but dropped, which keeps the value below one second.
      if (nd < 9) {
        frac = frac * 10 + (s[p] - '0');
        nd++;
      }
      p++;
    }
    if (nd == 0) return std::nullopt;
    // Scales to nanoseconds: ".5" becomes 500000000.
    for (; nd < 9; nd++) frac *= 10;
  }
  long offset = 0;
  if (p < s.size() && (s[p] == 'Z' || s[p] == 'z')) {
    p++;
  } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    int oh, om;
    if (!digits(s, p + 1, 2, oh) || p + 3 >= s.size() || s[p + 3] != ':' ||
        !digits(s, p + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    // 12:00+02:00 gives an offset of 7200, which is subtracted below to reach 10:00 UTC.
    offset = (oh * 3600 + om * 60) * (s[p] == '-' ? -1 : 1);
    p += 6;
  } else {
    return std::nullopt;
  }
  // Text left over after the offset makes the whole input invalid.
  if (p != s.size()) return std::nullopt;
  long long secs = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                   h * 3600 + mi * 60 + se - offset;
  return system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(secs) + nanoseconds(frac)));
}
