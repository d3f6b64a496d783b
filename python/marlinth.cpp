// The Python module: the simulator class, its constructors, methods and read-only attributes.
#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>

#include "simulator.h"
#include "views.h"

namespace py = pybind11;
using marlinth::SIMULATOR;
using marlinth::bindings::view_of;

namespace {

// The ten parameters that follow the map in both constructors.
template <class Class, class Map>
void def_constructor(Class& cls, py::arg map_argument) {
    cls.def(py::init<Map, double, double, double, double, double, int32_t, int32_t, int32_t, int32_t, bool>(),
            map_argument, py::arg("_dt") = 10.0, py::arg("_kw") = 0.5, py::arg("_kc") = 1.0, py::arg("_gamma") = 1.0,
            py::arg("_flow") = 50.0, py::arg("_number_of_sources") = 3, py::arg("_max_contamination_value") = 5,
            py::arg("_source_fuel") = 1000, py::arg("_random_seed") = -1, py::arg("_triangular") = false);
}

template <class Class, class Member>
void def_view(Class& cls, const char* name, Member SIMULATOR::*member) {
    cls.def_property_readonly(name, [member](py::object self) {
        const SIMULATOR& simulator = self.cast<const SIMULATOR&>();
        return view_of(std::move(self), simulator.*member);
    });
}

}  // namespace

PYBIND11_MODULE(marlinth, m) {
    m.doc() = "optional module docstring";

    py::class_<SIMULATOR> cls(m, "marlinth");
    def_constructor<decltype(cls), const std::string&>(cls, py::arg("_filepath"));
    def_constructor<decltype(cls), const Eigen::MatrixXi&>(cls, py::arg("base_matrix"));

    cls.def("step", &SIMULATOR::step, py::call_guard<py::gil_scoped_release>());
    cls.def("reset", &SIMULATOR::reset, py::call_guard<py::gil_scoped_release>(), py::arg("_seed") = -1,
            py::arg("_source_points_pos") = Eigen::MatrixXi(0, 0), py::arg("_v") = Eigen::MatrixXd(0, 0),
            py::arg("_u") = Eigen::MatrixXd(0, 0), py::arg("_wind_speed") = Eigen::VectorXd(0),
            py::arg("_contamination_position") = Eigen::MatrixXd(0, 0));
    cls.def("get_normalized_density", &SIMULATOR::get_normalized_density, py::call_guard<py::gil_scoped_release>(),
            py::arg("gaussian") = true);

    def_view(cls, "source_points", &SIMULATOR::source_points);
    def_view(cls, "contamination_position", &SIMULATOR::contamination_position);
    def_view(cls, "density", &SIMULATOR::density);
    def_view(cls, "x", &SIMULATOR::x);
    def_view(cls, "y", &SIMULATOR::y);
    def_view(cls, "u", &SIMULATOR::u);
    def_view(cls, "v", &SIMULATOR::v);
    def_view(cls, "wind_speed", &SIMULATOR::wind_speed);

    m.attr("__version__") = "0.0.3";
}
