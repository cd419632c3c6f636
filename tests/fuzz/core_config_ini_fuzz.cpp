// config.ini reader: any bytes parse; what the writer makes of the result reads back the same,
// and the saved-computer list survives a write and a read.
#include <cstdlib>

#include "core/portable/config_ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const IniDocument document = ParseIni(data, size);
    const std::vector<uint8_t> written = SerializeIni(document);
    if (!(ParseIni(written.data(), written.size()) == document)) {
        abort();
    }
    const std::vector<ServerInfo> list = ComputersFromIni(document);
    const std::vector<uint8_t> listBytes = SerializeIni(IniFromComputers(list));
    const std::vector<ServerInfo> back =
        ComputersFromIni(ParseIni(listBytes.data(), listBytes.size()));
    if (back.size() != list.size()) {
        abort();
    }
    for (size_t i = 0; i < list.size(); ++i) {
        if (!SameStoredFields(list[i], back[i])) {
            abort();
        }
    }
    return 0;
}
