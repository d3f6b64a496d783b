// The path of a map file as Python gives it: every kind of path that open() takes.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace marlinth::bindings {

// The path as the bytes the file system sees.
struct MAP_PATH {
    std::string bytes;
};

}  // namespace marlinth::bindings

namespace pybind11::detail {

// A str is encoded as the file system encodes it (so a name that is not UTF-8, which Python holds
// with escaped bytes, names the same file as its bytes do), bytes and bytearray are taken as they are,
// and an os.PathLike such as pathlib.Path gives its path. Anything else is no path: the argument is
// refused and overload resolution goes on. A path that cannot be encoded, or an os.PathLike that
// gives no str or bytes, raises the error open() would raise.
template <>
struct type_caster<marlinth::bindings::MAP_PATH> {
    PYBIND11_TYPE_CASTER(marlinth::bindings::MAP_PATH, const_name("str | bytes | os.PathLike"));

    bool load(handle src, bool) {
        if (PyByteArray_Check(src.ptr())) {
            value.bytes.assign(PyByteArray_AS_STRING(src.ptr()), static_cast<std::size_t>(PyByteArray_GET_SIZE(src.ptr())));
            return true;
        }
        if (!PyUnicode_Check(src.ptr()) && !PyBytes_Check(src.ptr()) && !hasattr(type::handle_of(src), "__fspath__"))
            return false;
        object path = reinterpret_steal<object>(PyOS_FSPath(src.ptr()));
        if (!path) throw error_already_set();
        if (PyUnicode_Check(path.ptr())) {
            path = reinterpret_steal<object>(PyUnicode_EncodeFSDefault(path.ptr()));
            if (!path) throw error_already_set();
        }
        char* data = nullptr;
        Py_ssize_t size = 0;
        if (PyBytes_AsStringAndSize(path.ptr(), &data, &size) != 0) throw error_already_set();
        value.bytes.assign(data, static_cast<std::size_t>(size));
        return true;
    }
};

}  // namespace pybind11::detail
