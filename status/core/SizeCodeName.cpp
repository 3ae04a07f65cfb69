// The display name of a coded byte, loaded from the current resource module.
#include "core/StatusReply.h"

#include "vl/module.h"
#include "vl/resource.h"

int SizeCodeName(int code, std::string& text)
{
    char buffer[1024] = {};
    LoadStringA(vl::current_resource_handle(), UINT(SizeCodeNameId(code)), buffer, sizeof buffer);
    text = buffer;
    return 0;
}
