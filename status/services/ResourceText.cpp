// Strings of the current resource library, loaded by number.
#include "services/ResourceText.h"

#include "vl/module.h"
#include "vl/resource.h"

ResourceText::ResourceText()
    : m_module(vl::current_resource_handle())
{
}

bool ResourceText::Load(UINT number)
{
    m_module = vl::current_resource_handle();
    char buffer[kMaxLength + 1] = {};
    int length = LoadStringA(m_module, number, buffer, sizeof buffer);
    // LoadStringA returns the length without the final zero, and 0 for a missing string. Assigning
    // in both cases keeps the text of an earlier load from staying behind.
    m_text.assign(buffer, length > 0 ? size_t(length) : 0);
    return length > 0;
}

std::string load_resource_string(UINT number)
{
    ResourceText text;
    text.Load(number);
    return text.Text();
}
