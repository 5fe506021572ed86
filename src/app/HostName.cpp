#include "app/HostName.h"

#include <cctype>
#include <climits>
#include <unistd.h>

namespace tvx::app {

bool GetLocalHostName(std::string& name)
{
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0')
        return false;
    name = buf;
    return true;
}

std::string ShortHostName(const std::string& name) { return name.substr(0, name.find('.')); }

bool SameHost(const std::string& a, const std::string& b)
{
    const std::string sa = ShortHostName(a), sb = ShortHostName(b);
    if (sa.size() != sb.size())
        return false;
    for (size_t i = 0; i < sa.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(sa[i])) != std::tolower(static_cast<unsigned char>(sb[i])))
            return false;
    return true;
}

} // namespace tvx::app
