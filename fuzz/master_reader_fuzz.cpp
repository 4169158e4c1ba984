// Feeds arbitrary bytes to the "Master.txt" reader, and what it reads back through the writer:
// whatever a file holds, reading must not crash and the values must survive a save and reload.
#include "core/master_file.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const ConfigValues loaded = parse_master_text(content, default_config());
    const QString written = format_master_text(loaded);
    const ConfigValues reread = parse_master_text(written.toUtf8(), ConfigValues{});
    if (reread != loaded)
        std::abort();
    return 0;
}
