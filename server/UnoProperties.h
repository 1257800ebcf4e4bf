#pragma once

// A named argument of the office's calls (load, store, filter data). Included only by the
// server's .cpp files, which are the only ones that see UNO headers.

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/uno/Any.hxx>
#include <rtl/ustring.hxx>

namespace tabulo {

inline com::sun::star::beans::PropertyValue property(const char* name, const com::sun::star::uno::Any& value)
{
    com::sun::star::beans::PropertyValue p;
    p.Name = rtl::OUString::createFromAscii(name);
    p.Value = value;
    return p;
}

} // namespace tabulo
