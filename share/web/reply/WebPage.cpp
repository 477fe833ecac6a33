#include "web/reply/WebPage.h"

#include "request/Html.h"

#include <ctime>

namespace KurzoShare::Web {
namespace {

constexpr std::string_view Style =
    "*{box-sizing:border-box}"
    "body{margin:0;font-family:system-ui,\"Noto Sans CJK SC\",\"WenQuanYi Micro Hei\",sans-serif;"
    "line-height:1.6;color:#1f2328;background:#f6f8fa}"
    "main{max-width:40rem;margin:0 auto;padding:1.5rem 1rem}"
    "h1{font-size:1.6rem;margin:.3rem 0 .2rem}h2{font-size:1.2rem;margin:0 0 .5rem}"
    ".lead{color:#57606a;margin:0 0 1rem}.hint{font-size:.85rem;color:#57606a;margin:.3rem 0 0}"
    ".stats table{border-collapse:collapse;margin:.8rem 0;width:100%}.stats caption{text-align:left;font-weight:600}"
    ".stats th,.stats td{border-bottom:1px solid #d0d7de;padding:.2rem .4rem;text-align:left}"
    ".chart svg{width:100%;height:auto;display:block}"
    // The short link has its own line, so that a phone shows all of it.
    "#short{flex-basis:100%;font-family:ui-monospace,monospace;font-size:.95rem}"
    ".row{display:flex;gap:.5rem;flex-wrap:wrap}"
    "input{flex:1 1 14rem;min-width:0;font:inherit;padding:.6rem .7rem;border:1px solid #8c959f;"
    "border-radius:6px;background:#fff}"
    "button{font:inherit;padding:.6rem 1.1rem;border:0;border-radius:6px;background:#0969da;color:#fff;"
    "cursor:pointer}button:focus-visible,input:focus-visible{outline:2px solid #0969da;outline-offset:2px}"
    "details{margin:.6rem 0;color:#57606a}details input{margin-top:.4rem;width:100%}"
    "select{display:block;font:inherit;padding:.5rem .6rem;margin:.3rem 0;border:1px solid #8c959f;"
    "border-radius:6px;background:#fff;color:#1f2328}select:focus-visible{outline:2px solid #0969da;outline-offset:2px}"
    ".card{background:#fff;border:1px solid #d0d7de;border-radius:8px;padding:1rem;margin:1rem 0}"
    ".qr{margin:.8rem 0 0}.qr svg{width:12rem;height:12rem;display:block}"
    ".qr figcaption{font-size:.9rem;color:#57606a}"
    ".error{color:#b42318;background:#fef3f2;border:1px solid #fda29b;border-radius:6px;"
    "padding:.6rem .8rem}"
    "dl{display:grid;grid-template-columns:auto 1fr;gap:.3rem 1rem;margin:0}dt{color:#57606a}dd{margin:0}"
    "code,a,dd{word-break:break-all}a{color:#0969da}"
    "footer{max-width:40rem;margin:0 auto;padding:0 1rem 2rem;font-size:.85rem;color:#57606a}"
    // The viewer's own pages: a list of cards, the edit form, notices.
    "a:focus-visible,select:focus-visible{outline:2px solid #0969da;outline-offset:2px}"
    ".notice{color:#116329;background:#dafbe1;border:1px solid #4ac26b;border-radius:6px;padding:.6rem .8rem}"
    ".empty{margin:0}"
    ".links{list-style:none;padding:0;margin:0}.link p{margin:.2rem 0}"
    ".link .top,.link .bottom,.pages{display:flex;flex-wrap:wrap;gap:.3rem .6rem;align-items:center;"
    "justify-content:space-between}.visits{color:#57606a;font-size:.9rem}"
    ".target{white-space:nowrap;overflow:hidden;text-overflow:ellipsis;color:#57606a;font-size:.9rem}"
    ".tag{font-size:.85rem;padding:0 .5rem;border:1px solid #8c959f;border-radius:1rem;text-decoration:none}"
    ".spark{flex:none;margin-left:auto}"
    ".search .fields{display:flex;flex-wrap:wrap;gap:0 1rem}.search .fields p{flex:1 1 12rem;margin:0 0 .6rem}"
    ".field{margin:.7rem 0}.field label,.search label{display:block;font-weight:600}"
    ".field input,.field select{width:100%}.field .hint{display:block}"
    "select{font:inherit;padding:.55rem .6rem;border:1px solid #8c959f;border-radius:6px;background:#fff}"
    ".check{display:flex;gap:.5rem;align-items:center}.check input{flex:none;width:1.1rem;height:1.1rem}"
    ".qr img{width:12rem;height:12rem;display:block}"
    "button.danger{background:#b42318}.danger a{color:#b42318}";

constexpr std::string_view CopyScript =
    "'use strict';\n"
    "// Shows each copy button and copies its field's text; without this the field can be selected by hand.\n"
    "for (const button of document.querySelectorAll('button[data-copy]')) {\n"
    "  const field = document.getElementById(button.dataset.copy);\n"
    "  if (!field) continue;\n"
    "  button.hidden = false;\n"
    "  button.addEventListener('click', async () => {\n"
    "    try {\n"
    "      await navigator.clipboard.writeText(field.value);\n"
    "    } catch (e) {\n"
    "      field.select();\n"
    "      document.execCommand('copy');\n"
    "    }\n"
    "    button.textContent = '已复制';\n"
    "    // Back to its name, so that a second copy is announced as well.\n"
    "    clearTimeout(button.resetTimer);\n"
    "    button.resetTimer = setTimeout(() => { button.textContent = '复制'; }, 2000);\n"
    "  });\n"
    "}\n"
    "// Says what a link without a scheme will be made into, before it is made.\n"
    "const url = document.getElementById('url');\n"
    "const scheme = document.getElementById('url-scheme');\n"
    "if (url && scheme) {\n"
    "  const tell = () => {\n"
    "    const text = url.value.trim();\n"
    "    const bare = text && !text.includes('://') && /^[^.:/?#\\s][^:/?#\\s]*\\.[^:/?#\\s]/.test(text);\n"
    "    scheme.textContent = bare ? '将按 https://' + text + ' 生成' : '';\n"
    "  };\n"
    "  url.addEventListener('input', tell);\n"
    "  tell();\n"
    "}\n"
    "// A bad alias is told its rule, not the browser's generic message.\n"
    "const alias = document.getElementById('alias');\n"
    "if (alias) {\n"
    "  alias.addEventListener('input', () => {\n"
    "    alias.setCustomValidity(alias.validity.patternMismatch ? alias.title : '');\n"
    "  });\n"
    "}\n"
    "// Times in the viewer's own zone; without script they stay in UTC, and say so.\n"
    "for (const time of document.querySelectorAll('time[datetime]')) {\n"
    "  const when = new Date(time.dateTime);\n"
    "  if (!isNaN(when)) time.textContent = when.toLocaleString('zh-CN', { timeZoneName: 'short' });\n"
    "}\n";


} // namespace

std::string Layout(std::string_view Title, std::string_view Body, bool WithScript)
{
    return Frame(Title, Body, PageLook{Style, true, WithScript ? CopyScriptPath : std::string_view()});
}

Answer SeeOther(std::string Location)
{
    Answer answer = MakeAnswer(303, {}, Shield::WebPage);
    answer.location = std::move(Location);
    return answer;
}

Answer PageAnswer(int Status, std::string Html)
{
    return MakeAnswer(Status, std::move(Html), Shield::WebPage);
}

Answer CopyScriptAnswer()
{
    Answer answer = MakeAnswer(200, std::string(CopyScript), Shield::Plain);
    answer.contentType = ScriptType;
    return answer;
}



Answer PageError(int Status, std::string_view Reason)
{
    return PageAnswer(Status, ErrorPage(Status, Reason));
}

} // namespace KurzoShare::Web
