#pragma once
// Photo codes: the ten-character code under which a customer fetches a photo
// later, made from the shop, the day, the job's counter and a number, and
// the texts built around it (download address, code line on prints).
//
// A code is the MD5 of the code text followed by the installation's salt,
// so a code cannot be guessed from the shop, day and counter alone. The salt
// is a secret of the installation: sixteen printable characters in the file
// "photocode.salt" under the station root (mode 0600), made at the first use
// when missing. Every station of an installation needs the same file, or
// their codes differ. It is never logged.

#include <cstdint>
#include <ctime>
#include <string>

namespace tvx::spooler {

// Today's local date as yyyymmdd ("%Y%m%d") and dd/mm/yyyy ("%d/%m/%Y").
struct DayTexts {
    std::string ymd;
    std::string dmy;
};
DayTexts DayTextsOf(std::time_t when);
DayTexts TodayTexts();

// "Shop Name" upper-cased (ASCII letters).
std::string UpperShopName(const std::string& name);

// The code text "yyyymmdd-counter-number-SHOP" ("%s-%d-%d-%s").
std::string PhotoCodeText(const std::string& ymd, long counter, long number, const std::string& shopUpper);

// The code of an MD5 digest: its first ten hexadecimal digits upper-cased,
// with 0 -> W, 8 -> H, B -> X, D -> P (alphabet 1234567 9 A C E F H P W X).
std::string PhotoCodeFromDigest(const uint8_t digest[16]);
// The code of a code text with the salt given.
std::string MakePhotoCode(const std::string& codeText, const std::string& salt);
// The code with the installation's salt; empty (and a log line) when the
// salt file can be neither read nor made.
std::string MakePhotoCode(const std::string& codeText);

// The installation's salt: read from "photocode.salt" under the station root
// or, when that file is missing, made with 16 random printable characters.
// False (with a log line) when the file is unusable.
bool ReadPhotoCodeSalt(std::string& salt);
std::string PhotoCodeSaltPath();

// The download address: "Pre URL" + "Shop Code" + yyyymmdd + code, or
// "Default URL" alone when "Pre URL" is empty (settings read now).
std::string PhotoDownloadAddress(const std::string& shopCode, const std::string& ymd, const std::string& code);
// The code line on prints: " " + shop code + yyyymmdd + code + " ".
std::string PhotoCodeLine(const std::string& shopCode, const std::string& ymd, const std::string& code);

// A number for a code text from the system's random source, 0..2^31-1.
long RandomPhotoNumber();

} // namespace tvx::spooler
