// The reply of the offline model when no script file is named: it tells the
// user how to connect a real model and shows off what the chat can render.
// It speaks the user's reply language (Chinese or English).
#include "scripted_model.h"

namespace vesper::agent {
namespace {

constexpr const char* kEnglishReply = R"(**No model provider is configured yet**, so this reply comes from Vesper's offline model and does not really answer your message.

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

constexpr const char* kChineseReply = R"(**尚未配置模型服务商**，所以这条回复来自 Vesper 的离线模型，并没有真正回答你的消息。

连接真实的模型：

1. 打开 **设置 → 服务商**。
2. 添加服务商，填写接口地址、API 密钥和模型名称，然后点击 **测试**。
3. 启用它，并在输入框的模型选择器中选择它的模型。

在此之前，其他功能都可以离线使用：会话、终端、文件和设置。代码回答会是这样：

```python
def greet(name: str) -> str:
    return f"你好，{name}！"
```

上面我用一个只读工具列出了你的工作文件夹，它无需征求许可就运行了。)";

nlohmann::json turn(const char* language, const std::string& thinking, const char* reply) {
  return {{"language", language},
          {"steps",
           {
               {{"type", "thinking"}, {"text", thinking}},
               {{"type", "tool_use"}, {"name", "Glob"}, {"input", {{"pattern", "*"}}}},
               {{"type", "text"}, {"text", reply}, {"chunkSize", 24}},
           }}};
}

}  // namespace

Script default_script() {
  nlohmann::json document{
      {"chunkDelayMs", 12},
      {"turns",
       {
           turn("chinese",
                "用户写道：\"{prompt}\"。尚未配置模型服务商，所以我无法真正回答。"
                "我会说明如何添加服务商，并列出工作文件夹来演示一次工具调用。",
                kChineseReply),
           turn("english",
                "The user wrote: \"{prompt}\". No model provider is configured, so I cannot answer it for real. "
                "I will explain how to add one, and list the working folder to show a tool call.",
                kEnglishReply),
       }},
  };
  return parse_script(document);
}

}  // namespace vesper::agent
