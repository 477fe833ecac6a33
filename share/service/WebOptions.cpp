/*
 * Turns the web service's command-line flags into WebOptions, one flag per call. ParseWebFlag
 * claims the flags it knows, pulls each value through TakeValue and checks it, and hands any other
 * flag to ParseGuardFlag for the per-address guard limits. WebFlagsHelp gives the matching usage
 * text, and PublicBase builds the base address of the short links from the chosen scheme and host.
 */
#include "service/WebOptions.h"

#include "web/guard/Cors.h"
#include "web/links/Domains.h"
#include "web/guard/GuardOptions.h"

#include <charconv>

namespace KurzoShare::Web {
namespace {

// Reads Text as a whole unsigned number no larger than Max and gives it back as a double for the
// rate fields. Empty text, a sign, a fraction, trailing characters or a value past unsigned's
// range all fail: "30" gives 30, "30x" stops before the end and gives none, and "1000001" against
// a Max of 1e6 gives none.
std::optional<double> Number(std::string_view Text, double Max)
{
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
    if (ec != std::errc() || end != Text.data() + Text.size() || value > Max)
        return std::nullopt;
    return static_cast<double>(value);
}

} // namespace

// Every branch that knows Flag returns true whether or not its value was good; a bad value only
// fills Error, so only ParseGuardFlag's answer can make this false. A field may be written before
// its check, as an empty token-file path is stored and then reported.
bool ParseWebFlag(std::string_view Flag, const std::function<std::string()> &TakeValue, WebOptions &Options,
                  std::string &Error)
{
    if (Flag == "--api-token-file") {
        Options.apiTokenFile = TakeValue();
        if (Options.apiTokenFile.empty())
            Error = "--api-token-file wants a file path";
    } else if (Flag == "--trust-forwarded-for") {
        Options.trustForwardedFor = true;
    } else if (Flag == "--geoip") {
        Options.geoipFile = TakeValue();
        if (Options.geoipFile.empty())
            Error = "--geoip wants a .mmdb file";
    } else if (Flag == "--no-anonymous-links") {
        Options.anonymousLinks = false;
    } else if (Flag == "--no-visit-counts") {
        Options.countVisits = false;
    } else if (Flag == "--new-links-per-minute") {
        const std::string text = TakeValue();
        // The per-minute value accepts 0, which the message calls no limit; the burst branch below
        // refuses 0 even though it parses.
        const auto value = Number(text, 1e6);
        if (!value)
            Error = "--new-links-per-minute wants a whole number from 0 (no limit) to 1000000, not '" + text + "'";
        else
            Options.newLinks.perMinute = *value;
    } else if (Flag == "--new-links-burst") {
        const std::string text = TakeValue();
        const auto value = Number(text, 1e6);
        if (!value || *value < 1)
            Error = "--new-links-burst wants a whole number from 1 to 1000000, not '" + text + "'";
        else
            Options.newLinks.burst = *value;
    } else if (Flag == "--account-links-per-minute" || Flag == "--admin-links-per-minute") {
        // One branch serves both the account and the admin flags with the same check, and the
        // "--admin" prefix picks which RateLimit takes the value; for example,
        // "--admin-links-per-minute 0" sets adminLinks.perMinute to 0.
        const std::string text = TakeValue();
        const auto value = Number(text, 1e6);
        if (!value)
            Error = std::string(Flag) + " wants a whole number from 0 (no limit) to 1000000, not '" + text + "'";
        else
            (Flag.starts_with("--admin") ? Options.adminLinks : Options.accountLinks).perMinute = *value;
    } else if (Flag == "--account-links-burst" || Flag == "--admin-links-burst") {
        const std::string text = TakeValue();
        const auto value = Number(text, 1e6);
        if (!value || *value < 1)
            Error = std::string(Flag) + " wants a whole number from 1 to 1000000, not '" + text + "'";
        else
            (Flag.starts_with("--admin") ? Options.adminLinks : Options.accountLinks).burst = *value;
    } else if (Flag == "--sign-ins-per-minute" || Flag == "--sign-ins-burst") {
        const std::string text = TakeValue();
        const auto value = Number(text, 1e6);
        // Unlike the link limits, neither sign-in value accepts 0: both need 1 to 1000000, and the
        // flag's exact name picks burst or perMinute.
        if (!value || *value < 1)
            Error = std::string(Flag) + " wants a whole number from 1 to 1000000, not '" + text + "'";
        else if (Flag == "--sign-ins-burst")
            Options.signIns.burst = *value;
        else
            Options.signIns.perMinute = *value;
    } else if (Flag == "--public-scheme") {
        const std::string text = TakeValue();
        // Compared exactly, so "HTTPS" is refused.
        if (text != "http" && text != "https")
            Error = "--public-scheme wants http or https, not '" + text + "'";
        else
            Options.publicScheme = text;
    } else if (Flag == "--domain") {
        const std::string text = TakeValue();
        // DomainName decides what counts as a host name and gives back the form that is stored;
        // accepted names are appended in order, repeats included.
        if (auto name = DomainName(text))
            Options.domains.push_back(std::move(*name));
        else
            Error = "--domain wants a host name, maybe with a port (s.example or s.example:8080), not '" + text + "'";
    } else if (Flag == "--cors-origin") {
        const std::string text = TakeValue();
        // The origin is stored in the form CanonicalOrigin returns, and each accepted one is
        // appended.
        if (auto origin = CanonicalOrigin(text))
            Options.corsOrigins.push_back(std::move(*origin));
        else
            Error = "--cors-origin wants an origin such as https://app.example or http://localhost:3000, not '" + text + "'";
    } else {
        // Share and QR limits live in Options.guards; an unknown flag's false comes from here.
        return ParseGuardFlag(Flag, TakeValue, Options.guards, Error);
    }
    return true;
}

// The text is a string literal, so the returned view stays valid for the whole run.
std::string_view WebFlagsHelp()
{
    return "  --public-scheme S       scheme of the short links, http (default) or https\n"
           "                          behind a TLS reverse proxy\n"
           "  --api-token-file FILE   bearer token (its first line) that the JSON API's\n"
           "                          writes need, an admin's key beside the accounts' keys\n"
           "  --no-anonymous-links    only signed-in accounts make links at / (sign in at\n"
           "                          /login; accounts: kurzo-share user add NAME)\n"
           "  --sign-ins-per-minute N sign-in attempts an address, and an account name, may\n"
           "                          make a minute (default 10)\n"
           "  --sign-ins-burst N      sign-in attempts an address or a name may make at\n"
           "                          once (default 10)\n"
           "  --new-links-per-minute N\n"
           "                          new links an address may make a minute through\n"
           "                          the page and the API (default 30; 0: no limit)\n"
           "  --new-links-burst N     new links an address may make at once (default 10)\n"
           "  --account-links-per-minute N\n"
           "                          new links an account (signed in or by its keys) may\n"
           "                          make a minute, instead of its address's (default 600)\n"
           "  --account-links-burst N new links an account may make at once (default 100)\n"
           "  --admin-links-per-minute N\n"
           "                          the same for an admin account and the token file's\n"
           "                          token (default 0: no limit)\n"
           "  --admin-links-burst N   new links an admin may make at once, when limited\n"
           "                          (default 100)\n"
           "  --share-links-per-minute N\n"
           "                          share requests (/index.php) an address may make a\n"
           "                          minute (default 30; 0: no limit)\n"
           "  --share-links-burst N   share requests an address may make at once\n"
           "                          (default 10)\n"
           "  --qr-codes-per-minute N QR codes an address may ask for a minute\n"
           "                          (default 300; 0: no limit)\n"
           "  --qr-codes-burst N      QR codes an address may ask for at once (default 60)\n"
           "  --limit-loopback        count loopback clients against the share and QR\n"
           "                          limits and the per-address connection cap too\n"
           "                          (exempt by default)\n"
           "  --trust-forwarded-for   count clients by the last X-Forwarded-For address\n"
           "                          (only behind a reverse proxy that sets it)\n"
           "  --no-visit-counts       do not count the visits of short links\n"
           "  --geoip FILE.mmdb       tell the visitors' countries by this MaxMind-format database\n"
           "  --cors-origin ORIGIN    let the pages of ORIGIN (https://app.example) use the\n"
           "                          JSON API from their scripts; repeatable\n"
           "  --domain HOST[:PORT]    a host name short links are on, picked by the\n"
           "                          request's Host; repeatable, the first is the default\n"
           "                          (default the --public host alone)\n";
}

std::string PublicBase(std::string_view Scheme, std::string_view HostPort, int Port)
{
    std::string base = std::string(Scheme) + "://" + std::string(HostPort);
    // The suffix to strip; it is only used when the condition below holds.
    const std::string own = Scheme == "https" ? ":443" : ":80";
    if ((Scheme == "https" && Port == 443) || (Scheme == "http" && Port == 80))
        if (base.ends_with(own))
            base.resize(base.size() - own.size());
    return base;
}

} // namespace KurzoShare::Web
