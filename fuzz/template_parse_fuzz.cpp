// Random template text through the lexer, the parser and the contextual
// escaper; what is accepted is also rendered once with fixed bindings, with
// and without a layout, so every escaping decision the escaper records runs.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/view/engine.h"

namespace {

view::Engine MakeEngine() {
  view::Engine engine("/nonexistent", ".html");
  engine.AddFunc("noescape", [](std::span<const view::Value> args) -> errors::Result<view::Value> {
    if (args.size() != 1) return errors::Fail("noescape takes one argument");
    return view::Value(view::SafeHtml{args[0].ToText()});
  });
  engine.AddFunc("fail", [](std::span<const view::Value>) -> errors::Result<view::Value> {
    return errors::Fail("failed on purpose");
  });
  return engine;
}

const view::Value& Bindings() {
  static const view::Value bindings(view::Map{
      {"s", view::Value("<b>\"quoted\" & 'single'</b>")},
      {"url", view::Value("javascript:alert(1)")},
      {"n", view::Value(42)},
      {"neg", view::Value(-7)},
      {"f", view::Value(2.5)},
      {"yes", view::Value(true)},
      {"nothing", view::Value()},
      {"html", view::Value(view::SafeHtml{"<i>safe</i>"})},
      {"list", view::Value(view::List{view::Value(1), view::Value("two"), view::Value()})},
      {"map", view::Value(view::Map{{"k", view::Value("v")}, {"n", view::Value(1)}})},
      {"t", view::Value(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)))},
  });
  return bindings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  view::Engine engine = MakeEngine();
  if (!engine.AddTemplate("_layout", "<main title=\"{{.s}}\">{{embed}}</main>")) __builtin_trap();
  const auto added = engine.AddTemplate("page", text);
  if (!added) {
    // A refusal names the template (or one it defines) and the line.
    if (!added.error().Message().starts_with("template ")) __builtin_trap();
    return 0;
  }
  std::string out;
  (void)engine.Render(out, "page", Bindings());
  std::string in_layout;
  (void)engine.Render(in_layout, "page", Bindings(), "_layout");
  return 0;
}
