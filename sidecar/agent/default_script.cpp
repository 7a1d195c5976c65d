// The reply of the offline model when no script file is named: it tells the
// user how to connect a real model and shows off what the chat can render.
#include "scripted_model.h"

namespace vesper::agent {

Script default_script() {
  static const char* const kReply = R"(**No model provider is configured yet**, so this reply comes from Vesper's offline model and does not really answer your message.

To connect a real model:

1. Open **Settings → Providers**.
2. Add a provider with its base URL, API key and model names, then choose **Test**.
3. Activate it, and pick its model in the composer's model picker.

Until then, everything else works offline: sessions, the terminal, files and settings. Here is what a code answer will look like:

```python
def greet(name: str) -> str:
    return f"Hello, {name}!"
```

Above, I listed your working folder with a read-only tool, which ran without asking for permission.)";

  nlohmann::json document{
      {"chunkDelayMs", 12},
      {"steps",
       {
           {{"type", "thinking"},
            {"text",
             "The user wrote: \"{prompt}\". No model provider is configured, so I cannot answer it for real. "
             "I will explain how to add one, and list the working folder to show a tool call."}},
           {{"type", "tool_use"}, {"name", "Glob"}, {"input", {{"pattern", "*"}}}},
           {{"type", "text"}, {"text", kReply}, {"chunkSize", 24}},
       }},
  };
  return parse_script(document);
}

}  // namespace vesper::agent
