/*
 * Builds the shared frame of the web pages and the answers that carry them. Layout renders the
 * site header with HeaderHtml. It then hands Frame the title and body with a PageLook holding the
 * Style sheet, the script's path when WithScript is set, and that header. The copy script is never
 * inlined: pages point at CopyScriptPath, and CopyScriptAnswer serves the CopyScript text there.
 * SeeOther, PageAnswer and PageError make answers with MakeAnswer under the web page shield, while
 * the script goes out under the plain one.
 */
#include "web/reply/WebPage.h"

#include "request/Html.h"

#include <ctime>

namespace KurzoShare::Web {
namespace {

// One stylesheet for every page, handed to Frame with each of them. Colours are custom properties
// on :root, redefined together under prefers-color-scheme:dark. The rules below read them through
// var(), so a new rule gets both schemes without a dark variant of its own. Layouts switch at two
// widths. At 40rem or less, each row of the link table becomes a three-column grid with its
// optional cells hidden. From 60rem, the link page's .columns split into two equal halves.
constexpr std::string_view Style =
    // Colours by name, so that the dark scheme changes them in one place; each pair of text and
    // its ground keeps a contrast of 4.5:1 or more in both.
    ":root{color-scheme:light dark;--fg:#1f2328;--muted:#59636e;--bg:#f6f8fa;--card:#fff;--line:#d0d7de;"
    "--field:#8c959f;--accent:#0969da;--on-accent:#fff;--bad:#b42318;--bad-bg:#fef3f2;--bad-line:#fda29b;"
    "--good:#116329;--good-bg:#dafbe1;--good-line:#4ac26b;--badge:#eaeef2}"
    "@media (prefers-color-scheme:dark){:root{--fg:#e6edf3;--muted:#9ea7b3;--bg:#0d1117;--card:#161b22;"
    "--line:#30363d;--field:#6e7681;--accent:#58a6ff;--on-accent:#0d1117;--bad:#ff7b72;--bad-bg:#2d1214;"
    "--bad-line:#8e1519;--good:#56d364;--good-bg:#0f2a17;--good-line:#2ea043;--badge:#21262d}"
    "button.danger{color:#fff;background:#b42318}}"
    "*{box-sizing:border-box}"
    // A type scale of four steps (0.85, 1, 1.25, 1.6 rem) and spacing in quarters of a rem.
    "body{margin:0;font-family:system-ui,\"Noto Sans CJK SC\",\"WenQuanYi Micro Hei\",sans-serif;"
    "line-height:1.6;color:var(--fg);background:var(--bg)}"
    "main{max-width:40rem;margin:0 auto;padding:1.5rem 1rem}main:has(>.wide){max-width:72rem}"
    "main:focus{outline:none}"
    "h1{font-size:1.6rem;line-height:1.3;margin:.25rem 0 .25rem}h2{font-size:1.25rem;margin:0 0 .5rem}"
    // Chinese words stay whole: a button or heading never breaks inside "新建短网址".
    "h1,h2,button,.site a,th,.badge,.tag,label{word-break:keep-all}button,.badge,th{white-space:nowrap}"
    ".lead{color:var(--muted);margin:0 0 1rem}.hint{font-size:.85rem;color:var(--muted);margin:.25rem 0 0}"
    ".skip{position:absolute;left:.5rem;top:-3rem;padding:.5rem 1rem;background:var(--accent);color:var(--on-accent);"
    "border-radius:6px;z-index:1}.skip:focus{top:.5rem}"
    ".site{display:flex;flex-wrap:wrap;gap:.25rem 1rem;align-items:center;justify-content:space-between;"
    "max-width:72rem;margin:0 auto;padding:.5rem 1rem;border-bottom:1px solid var(--line)}"
    ".site nav{display:flex;flex-wrap:wrap;gap:.25rem 1rem}.site a{text-decoration:none;padding:.25rem 0}"
    ".site a[aria-current]{font-weight:600;text-decoration:underline;text-underline-offset:.3em}"
    ".who{display:flex;gap:.5rem;align-items:center;margin:0;font-size:.85rem;color:var(--muted)}"
    "button.quiet{background:none;color:var(--accent);border:1px solid var(--line);padding:.25rem .75rem;font-size:.85rem}"
    ".stats table{border-collapse:collapse;margin:.75rem 0;width:100%}.stats caption{text-align:left;font-weight:600}"
    ".stats th,.stats td{border-bottom:1px solid var(--line);padding:.25rem .5rem;text-align:left}"
    ".chart svg{width:100%;height:auto;display:block}"
    // The short link has its own line, so that a phone shows all of it.
    "#short{flex-basis:100%;font-family:ui-monospace,monospace;font-size:.95rem}"
    ".row{display:flex;gap:.5rem;flex-wrap:wrap}"
    "input{flex:1 1 14rem;min-width:0;font:inherit;padding:.6rem .7rem;border:1px solid var(--field);"
    "border-radius:6px;background:var(--card);color:var(--fg)}"
    "button{font:inherit;padding:.6rem 1.1rem;border:0;border-radius:6px;background:var(--accent);color:var(--on-accent);"
    "cursor:pointer}:focus-visible{outline:2px solid var(--accent);outline-offset:2px}"
    "details{margin:.6rem 0;color:var(--muted)}details input{margin-top:.4rem;width:100%}"
    "select{display:block;font:inherit;padding:.5rem .6rem;margin:.25rem 0;border:1px solid var(--field);"
    "border-radius:6px;background:var(--card);color:var(--fg)}"
    ".card{background:var(--card);border:1px solid var(--line);border-radius:8px;padding:1rem;margin:1rem 0}"
    ".qr{margin:.75rem 0 0}.qr svg{width:12rem;height:12rem;display:block}"
    ".qr figcaption{font-size:.85rem;color:var(--muted)}"
    ".error{color:var(--bad);background:var(--bad-bg);border:1px solid var(--bad-line);border-radius:6px;"
    "padding:.6rem .8rem}"
    "dl{display:grid;grid-template-columns:auto 1fr;gap:.25rem 1rem;margin:0}dt{color:var(--muted)}dd{margin:0}"
    "code,dd{word-break:break-all}a{color:var(--accent)}"
    "footer{max-width:40rem;margin:0 auto;padding:0 1rem 2rem;font-size:.85rem;color:var(--muted)}"
    ".notice{color:var(--good);background:var(--good-bg);border:1px solid var(--good-line);border-radius:6px;padding:.6rem .8rem}"
    ".empty{margin:0}"
    ".pages{display:flex;flex-wrap:wrap;gap:.25rem 1rem;align-items:center;justify-content:space-between}"
    ".target{display:block;max-width:24rem;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;color:var(--muted)}"
    ".target:focus,.target:hover{white-space:normal;word-break:break-all}"
    ".tag{font-size:.85rem;padding:0 .5rem;border:1px solid var(--field);border-radius:1rem;text-decoration:none}"
    ".badge{display:inline-block;font-size:.85rem;padding:0 .4rem;border-radius:4px;background:var(--badge);color:var(--fg)}"
    ".badge.gone{color:var(--bad)}"
    ".search .fields{display:flex;flex-wrap:wrap;gap:0 1rem}.search .fields p{flex:1 1 10rem;margin:0 0 .6rem}"
    ".search input,.search select{width:100%}"
    ".field{margin:.75rem 0}.field label,.search label{display:block;font-weight:600}"
    ".field input,.field select{width:100%}.field .hint{display:block}"
    ".check{display:flex;gap:.5rem;align-items:center}.check input{flex:none;width:1.1rem;height:1.1rem}"
    ".qr img{width:12rem;height:12rem;display:block}"
    "button.danger{background:var(--bad);color:var(--card)}.danger a{color:var(--bad)}"
    // The table of links: one line a link at desktop widths, a block of lines on a phone.
    ".table{width:100%;border-collapse:collapse;font-size:.95rem}"
    ".table th,.table td{padding:.4rem .5rem;border-bottom:1px solid var(--line);text-align:left;vertical-align:middle}"
    ".table th a{text-decoration:none}.table td.n{text-align:right;font-variant-numeric:tabular-nums}"
    ".table .short{font-family:ui-monospace,monospace;white-space:nowrap}"
    ".table button.copy{padding:.1rem .5rem;font-size:.85rem;margin-left:.25rem}"
    ".bulk{display:flex;flex-wrap:wrap;gap:.5rem;align-items:center;margin:.5rem 0}.bulk input{flex:0 1 12rem}"
    ".bulk button{padding:.4rem .8rem}"
    // On a phone the header's sorting links stay, as one line above the rows.
    "@media (max-width:40rem){.table thead tr{display:flex;flex-wrap:wrap;gap:0 1rem}.table thead th{border:0;padding:.25rem 0}"
    ".table thead th:not(:has(a)){display:none}.table thead th.opt:has(a){display:block}.table tbody tr{display:grid;"
    "grid-template-columns:auto 1fr auto;gap:0 .5rem;padding:.5rem 0;border-bottom:1px solid var(--line)}"
    ".table td{border:0;padding:.1rem 0}.table td.sel{grid-row:span 3}.table td.wide{grid-column:2/4}"
    ".table td.opt{display:none}.table .target{max-width:none}}"
    // A link's page: facts and the form beside the statistics where there is room.
    ".columns{display:grid;gap:0 1.5rem}@media (min-width:60rem){.columns{grid-template-columns:minmax(0,1fr) minmax(0,1fr)}}"
    ".range{display:flex;flex-wrap:wrap;gap:.5rem;align-items:end}.range label{font-size:.85rem}"
    ".range input{flex:0 1 10rem;padding:.4rem}.range button{padding:.4rem .8rem}";

// Served on its own at CopyScriptPath; each part first looks for its elements, so the one file
// fits every page. A copy button stays hidden unless data-copy names a field by id or it carries
// data-copy-text; the select-and-execCommand fallback needs a field. The timer is cleared before
// it is set, so repeated clicks restore the label 2000 ms after the last one. The scheme hint
// shows for text without "://" whose host part has an inner dot: "example.com/x" gets it,
// "localhost:8080" and ".com" do not.
constexpr std::string_view CopyScript =
    "'use strict';\n"
    "// Shows each copy button and copies its field's text; without this the field can be selected by hand.\n"
    "// A row's button carries its text; without script the short link beside it is selected by hand.\n"
    "for (const button of document.querySelectorAll('button[data-copy], button[data-copy-text]')) {\n"
    "  const field = button.dataset.copy ? document.getElementById(button.dataset.copy) : null;\n"
    "  if (!field && button.dataset.copyText === undefined) continue;\n"
    "  button.hidden = false;\n"
    "  button.addEventListener('click', async () => {\n"
    "    const text = field ? field.value : button.dataset.copyText;\n"
    "    try {\n"
    "      await navigator.clipboard.writeText(text);\n"
    "    } catch (e) {\n"
    "      if (field) { field.select(); document.execCommand('copy'); }\n"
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
    "// Times in the viewer's own zone, the zone named (\"2026-12-18 01:55 GMT+8\"); a day stays a day.\n"
    "// Without script they stay in UTC, and say so.\n"
    "const parts = new Intl.DateTimeFormat('en-CA', { year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit',\n"
    "  minute: '2-digit', hourCycle: 'h23', timeZoneName: 'short' });\n"
    "for (const time of document.querySelectorAll('time[datetime]')) {\n"
    "  const when = new Date(time.dateTime);\n"
    "  if (isNaN(when)) continue;\n"
    "  const p = Object.fromEntries(parts.formatToParts(when).map((x) => [x.type, x.value]));\n"
    "  const day = p.year + '-' + p.month + '-' + p.day;\n"
    "  time.textContent = time.hasAttribute('data-day') ? day : day + ' ' + p.hour + ':' + p.minute + ' ' + p.timeZoneName;\n"
    "  time.title = when.toISOString();\n"
    "}\n";


} // namespace

// Home is always the first link. The account's pages follow only for a named viewer, and the admin
// page only when that viewer is also admin, so admin set without a name adds nothing.
std::string HeaderHtml(const PageHeader &Header)
{
    // Path and Text are the literals passed below and go in unescaped; current is matched by exact
    // string equality, so a trailing slash or query in it marks no link.
    const auto item = [&](std::string_view Path, std::string_view Text) {
        return "<a href=\"" + std::string(Path) + "\"" + (Path == Header.current ? " aria-current=\"page\"" : "") + ">" +
               std::string(Text) + "</a>";
    };
    // The nav is closed before the sign-in part, which sits beside it inside the same header.
    std::string out = "<header class=\"site\">\n<nav aria-label=\"网站导航\">" + item("/", "首页");
    if (!Header.name.empty()) {
        out += item("/links", "我的短网址") + item("/account", "账户");
        if (Header.admin)
            out += item("/admin/accounts", "管理账户");
    }
    out += "</nav>\n";
    // Signing out needs both the name and the form token, and both are escaped as they come from
    // the session. With a name but no token, the sign-in link still shows if offerSignIn is set;
    // otherwise the header holds the nav alone.
    if (!Header.name.empty() && !Header.csrf.empty())
        // A form, so that signing out is never a link a page or a prefetch can follow.
        out += "<form action=\"/logout\" method=\"post\" class=\"who\" id=\"sign-out\">"
               "<input type=\"hidden\" name=\"csrf\" value=\"" + EscapeHtml(Header.csrf) + "\">"
               "<span>已登录：<strong id=\"signed-in-name\">" + EscapeHtml(Header.name) + "</strong></span>"
               "<button id=\"sign-out-button\" class=\"quiet\" type=\"submit\">退出登录</button></form>\n";
    else if (Header.offerSignIn)
        out += "<p class=\"who\"><a id=\"sign-in-link\" href=\"/login\">登录</a></p>\n";
    return out + "</header>\n";
}

// The header is rendered into a local string so that it lives until Frame returns; without
// WithScript the script path is an empty view.
std::string Layout(std::string_view Title, std::string_view Body, bool WithScript, const PageHeader &Header)
{
    const std::string header = HeaderHtml(Header);
    const PageLook look{Style, true, WithScript ? CopyScriptPath : std::string_view(), header};
    return Frame(Title, Body, look);
}

// An empty-bodied 303: browsers follow it with a GET, so reloading the page a form lands on does
// not send the form again.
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

// The script text is copied into each answer, and its content type is set after MakeAnswer, under
// the plain shield rather than the page one.
Answer CopyScriptAnswer()
{
    Answer answer = MakeAnswer(200, std::string(CopyScript), Shield::Plain);
    answer.contentType = ScriptType;
    return answer;
}



// ErrorPage builds the whole HTML for Status and Reason; it goes out with the same status and the
// page headers of any other page.
Answer PageError(int Status, std::string_view Reason)
{
    return PageAnswer(Status, ErrorPage(Status, Reason));
}

} // namespace KurzoShare::Web
