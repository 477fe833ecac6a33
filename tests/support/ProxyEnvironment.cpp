#include "ProxyEnvironment.h"

#include <cstdlib>
#include <initializer_list>

namespace KurzoTest {

void ClearProxyEnvironment()
{
    for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy", "FTP_PROXY",
                             "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        ::unsetenv(name);
}

} // namespace KurzoTest
