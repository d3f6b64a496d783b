// marlinth_tools.envs._batch_kernels: the batched environment's task step and window observations,
// for the episodes of one thread's share per call, without the interpreter lock, so that the threads
// that step the batch's simulators also do the task's work of their episodes at the same time.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "episodes.h"
#include "gate.h"
#include "whole_map.h"
#include "windows.h"

namespace py = pybind11;
using namespace marlinth_tools::kernels;

namespace {

// Python has no templates, so each element type is registered as a class of its own. The name must
// differ per call, as pybind11 refuses a second class of the same name in a module.
template <class T>
void def_windows(py::module_& m, const char* name) {
    // py::array takes the caller's array as it is, where an array_t could convert another element
    // type into a copy that misses the caller's later changes.
    py::class_<WINDOWS<T>>(m, name)
        .def(py::init<py::array, py::array, py::array, py::ssize_t, py::ssize_t, bool, py::ssize_t, py::ssize_t>(),
             py::arg("records"), py::arg("vessels"), py::arg("fuel"), py::arg("view"), py::arg("pixels"),
             py::arg("channels_last"), py::arg("sources_layer"), py::arg("overview") = 0)
        .def("gather", &WINDOWS<T>::gather, py::arg("i"), py::arg("density"))
        .def("write", &WINDOWS<T>::write, py::arg("episodes"), py::arg("out"));
}

}  // namespace

// The name here must match the built extension's file name: the import looks for the init function
// made from it.
PYBIND11_MODULE(_batch_kernels, m) {
    m.doc() = "The batched spill-response environment's per-episode kernels (see vector.py)";
    // Per step, move comes before the simulator's step and recover after it. With the "once"
    // charge, start must come before an episode's first recover, which reads the currents and
    // flags it stored. A 100 x 80 coast needs a 102 x 82 water array.
    py::class_<EPISODES>(m, "Episodes")
        .def(py::init<py::dict, py::array, py::array, py::array, py::dict>(), py::arg("settings"),
             py::arg("water_with_border"), py::arg("coastal"), py::arg("moves"), py::arg("rows"))
        .def("move", &EPISODES::move, py::arg("actions"), py::arg("going"))
        .def("recover", &EPISODES::recover, py::arg("episodes"), py::arg("positions"))
        .def("restart", &EPISODES::restart, py::arg("i"))
        .def("start", &EPISODES::start, py::arg("i"), py::arg("v"), py::arg("u"), py::arg("wind"), py::arg("positions"),
             py::arg("charged"))
        .def("charged", &EPISODES::charged, py::arg("i"))
        .def("positions_before", &EPISODES::positions_before, py::arg("i"));
    // No call guard is set, so these methods are entered holding the interpreter lock.
    py::class_<GATE>(m, "Gate")
        .def(py::init<double>(), py::arg("spin_seconds"))
        .def("run_round", &GATE::run_round, py::arg("count"))
        .def("finish_and_wait", &GATE::finish_and_wait, py::arg("seen"))
        .def("close", &GATE::close);
    py::class_<WHOLE_MAP>(m, "WholeMap")
        .def(py::init<py::array, py::array>(), py::arg("land"), py::arg("vessels"))
        .def("write", &WHOLE_MAP::write, py::arg("episodes"), py::arg("densities"), py::arg("out"));
    def_windows<uint8_t>(m, "WindowsUint8");
    def_windows<float>(m, "WindowsFloat32");
}
