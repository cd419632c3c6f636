// The usage records' readers of outside input: the server's reply, the upload address and a
// session INI left by an earlier run. The first byte picks the reader.
//   reply: only a 200 answer whose trimmed body is a non-zero decimal number counts as sent.
//   address: an accepted address has a host, a port in range and an object beginning with "/".
//   session INI: two CSV rows per "Session-" section, every row one quoted line.
#include <string>

#include "core/portable/string_helpers.h"
#include "fuzz_check.h"
#include "tracking/portable/usage_records.h"

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool IsRow(const std::u16string& row) {
    return row.size() >= 3 && row.front() == u'"' && row.back() == u'\n' &&
           row[row.size() - 2] == u'"' && row.find(u'\n') == row.size() - 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0: {
            const int status = (data[0] & 0x80) ? 404 : 200;
            const tracking::ReplyVerdict verdict = tracking::JudgeReply(status, rest);
            FUZZ_CHECK((verdict == tracking::ReplyVerdict::kEmpty) == rest.empty());
            if (verdict == tracking::ReplyVerdict::kSent) {
                FUZZ_CHECK(status == 200);
                size_t begin = 0, end = rest.size();
                while (begin < end && IsSpace(rest[begin])) {
                    ++begin;
                }
                while (end > begin && IsSpace(rest[end - 1])) {
                    --end;
                }
                std::string number = rest.substr(begin, end - begin);
                if (!number.empty() && (number[0] == '+' || number[0] == '-')) {
                    number.erase(0, 1);
                }
                FUZZ_CHECK(!number.empty());
                FUZZ_CHECK(number.find_first_not_of("0123456789") == std::string::npos);
                FUZZ_CHECK(number.find_first_not_of('0') != std::string::npos);
            }
            break;
        }
        case 1: {
            tracking::UploadTarget target;
            if (tracking::ParseUploadUrl(StrExt::Utf8ToUtf16(rest), &target)) {
                FUZZ_CHECK(!target.host.empty());
                FUZZ_CHECK(target.port >= 1 && target.port <= 65535);
                FUZZ_CHECK(!target.object.empty() && target.object[0] == u'/');
            }
            break;
        }
        default: {
            const IniDocument ini = ParseIni(data + 1, size - 1);
            const std::vector<std::u16string> rows = tracking::CsvSessionRows(ini);
            FUZZ_CHECK(rows.size() == 2 * size_t(tracking::CountSessionSections(ini)));
            for (const std::u16string& row : rows) {
                FUZZ_CHECK(IsRow(row));
            }
            FUZZ_CHECK(IsRow(tracking::CsvOpenRow(ini)) && IsRow(tracking::CsvCloseRow(ini)));
            break;
        }
    }
    return 0;
}
