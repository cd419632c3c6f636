// cvr_sendlog_check: reads a command line of the log sender as CvrSendLog reads it, natively, so
// that scripts/run-sendlog.sh refuses a bad one at once, before Wine starts.
//
//   cvr_sendlog_check [-u <identity>] [-t <YYYY-MM-DD_hh-mm-ss>]
//
// For a command line the log sender would refuse, prints what the log sender prints (the usage
// line, or the line that refuses the time stamp) and exits with its status, 1. Otherwise prints
// nothing and exits with 0.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compat/utf8/portable/utf8.h"
#include "sendlog/portable/report.h"

int main(int argc, char** argv) {
    std::vector<std::u16string> args{u"CvrSendLog.exe"};
    for (int i = 1; i < argc; ++i) {
        args.push_back(utf8::ToUtf16(argv[i], std::strlen(argv[i])));
    }
    const sendlog::Options options = sendlog::ParseOptions(args);
    std::u16string line;
    if (options.usage) {
        line = sendlog::UsageLine(args[0]);
    } else if (!options.refusal.empty()) {
        line = sendlog::RefusalLine(options.timestamp, options.refusal);
    } else {
        return 0;
    }
    const std::string text = utf8::FromUtf16(line);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 1;
}
