// The player's --events reader over any text: it parses under both
// character sets or refuses with a line inside the text and a reason. What
// it accepts expands into events (keys only with a byte a character), and
// every line written back in the file's form reads back as the same line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "host/event_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    size_t lineCount = 1;
    for (char c : text) lineCount += c == '\n';
    for (HostCharset charset : {HostCharset::kNative, HostCharset::kUtf8}) {
        std::vector<ScriptedLine> lines;
        std::string why;
        size_t line = 0;
        if (!ParseEventScript(text, charset, &lines, &why, &line)) {
            Check(lines.empty() && !why.empty() && line >= 1 && line <= lineCount);
            continue;
        }
        int32_t x = 0, y = 0;
        for (const ScriptedLine &l : lines) {
            Check(l.frame >= 1 && l.line >= 1 && l.line <= lineCount);
            std::vector<ScriptedEvent> events;
            ExpandScriptedLine(l, &x, &y, &events);
            if (l.kind == ScriptedKind::kKey) Check(events.size() == 2 * l.text.size());
            else Check(!events.empty() && events.size() <= 2);
            // The text a user types may hold line ends a written line cannot.
            if (l.kind == ScriptedKind::kKey && l.text.find_first_of("\r\n") != std::string::npos) continue;
            std::vector<ScriptedLine> again;
            size_t againLine = 0;
            Check(ParseEventScript(FormatScriptedLine(l, charset), charset, &again, &why, &againLine));
            Check(again.size() == 1 && again[0].frame == l.frame && again[0].kind == l.kind && again[0].x == l.x &&
                  again[0].y == l.y && again[0].modifiers == l.modifiers && again[0].text == l.text);
        }
    }
    return 0;
}
