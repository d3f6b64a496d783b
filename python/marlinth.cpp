// The Python module: the simulator class, its constructors, methods and read-only attributes.
#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>

#include <memory>

#include "instance.h"
#include "map_path.h"
#include "matrix_argument.h"
#include "pickling.h"
#include "simulator.h"
#include "views.h"

namespace py = pybind11;
using marlinth::SIMULATOR;
using namespace marlinth::bindings;

namespace {

// The ten parameters that follow the map in both constructors.
template <class Map>
using FACTORY = std::unique_ptr<INSTANCE> (*)(const Map&, double, double, double, double, double, int32_t, int32_t,
                                               int32_t, int32_t, bool);

// Both overloads are registered here so that their keyword names and defaults, which Python
// callers rely on, cannot drift apart. pybind11 matches the names to the factory's parameters by
// position, so a new parameter must take the same place in FACTORY, in both factories and in this
// list.
template <class Class, class Map>
void def_constructor(Class& cls, FACTORY<Map> factory, py::arg map_argument) {
    cls.def(py::init(factory), map_argument, py::arg("_dt") = 10.0, py::arg("_kw") = 0.5, py::arg("_kc") = 1.0,
            py::arg("_gamma") = 1.0, py::arg("_flow") = 50.0, py::arg("_number_of_sources") = 3,
            py::arg("_max_contamination_value") = 5, py::arg("_source_fuel") = 1000, py::arg("_random_seed") = -1,
            py::arg("_triangular") = false);
}

// Returned as a unique_ptr, the class's default holder, because an INSTANCE contains a mutex and
// can be neither copied nor moved into the Python object.
std::unique_ptr<INSTANCE> from_file(const MAP_PATH& path, double dt, double kw, double kc, double gamma, double flow,
                                    int32_t number_of_sources, int32_t max_contamination_value, int32_t source_fuel,
                                    int32_t random_seed, bool triangular) {
    return std::make_unique<INSTANCE>(path.bytes, dt, kw, kc, gamma, flow, number_of_sources,
                                      max_contamination_value, source_fuel, random_seed, triangular);
}

std::unique_ptr<INSTANCE> from_matrix(const INT32_MATRIX& base_matrix, double dt, double kw, double kc, double gamma,
                                      double flow, int32_t number_of_sources, int32_t max_contamination_value,
                                      int32_t source_fuel, int32_t random_seed, bool triangular) {
    // While loading, an element outside int32 was only noted and copied as 0. Without this check,
    // 3000000000 at [0, 1] of an int64 array would enter the map as 0; with it, the caller gets a
    // ValueError giving that index and value.
    base_matrix.require_fits("base_matrix");
    return std::make_unique<INSTANCE>(base_matrix.matrix, dt, kw, kc, gamma, flow, number_of_sources,
                                      max_contamination_value, source_fuel, random_seed, triangular);
}

template <class Class, class Member>
void def_view(Class& cls, const char* name, Member SIMULATOR::*member) {
    // The member pointer is captured by value because the getter outlives this call.
    cls.def_property_readonly(name, [member](const SELF& self) { return view_of(self, member); });
}

}  // namespace

PYBIND11_MODULE(marlinth, m) {
    m.doc() = "optional module docstring";

    py::class_<INSTANCE> cls(m, "marlinth");
    // Overloads are tried in this order. A list or an array is no path, so MAP_PATH declines it
    // without an error and the matrix constructor gets its chance.
    def_constructor<decltype(cls), MAP_PATH>(cls, from_file, py::arg("_filepath"));
    def_constructor<decltype(cls), INT32_MATRIX>(cls, from_matrix, py::arg("base_matrix"));

    cls.def("step", [](const SELF& self) { call_alone(*self.instance, [](SIMULATOR& simulator) { simulator.step(); }); });
    cls.def(
        "reset",
        [](const SELF& self, int32_t seed, const INT32_MATRIX& source_points_pos, const REAL_MATRIX& v_field,
           const REAL_MATRIX& u_field, const REAL_VECTOR& wind, const REAL_MATRIX& positions) {
            // Checked before the call takes its turn, so a refused argument leaves the simulator
            // untouched. Only this argument needs it, since a misfit is recorded for int32
            // matrices alone.
            source_points_pos.require_fits("_source_points_pos");
            // The matrices are copies made while the arguments were loaded, so they can be read
            // without the interpreter lock even if another thread changes the caller's arrays.
            call_alone(*self.instance, [&](SIMULATOR& simulator) {
                simulator.reset(seed, source_points_pos.matrix, v_field.matrix, u_field.matrix, wind.matrix,
                                positions.matrix);
            });
        },
        py::arg("_seed") = -1, py::arg("_source_points_pos") = Eigen::MatrixXi(0, 0),
        py::arg("_v") = Eigen::MatrixXd(0, 0), py::arg("_u") = Eigen::MatrixXd(0, 0),
        py::arg("_wind_speed") = Eigen::VectorXd(0), py::arg("_contamination_position") = Eigen::MatrixXd(0, 0));
    cls.def(
        "get_normalized_density",
        [](const SELF& self, bool gaussian) {
            // The result comes back by value, so it is turned into a Python object after the turn
            // has ended and the interpreter lock is held again.
            return call_alone(*self.instance,
                              [gaussian](SIMULATOR& simulator) { return simulator.get_normalized_density(gaussian); });
        },
        py::arg("gaussian") = true);

    def_view(cls, "source_points", &SIMULATOR::source_points);
    def_view(cls, "contamination_position", &SIMULATOR::contamination_position);
    def_view(cls, "density", &SIMULATOR::density);
    def_view(cls, "x", &SIMULATOR::x);
    def_view(cls, "y", &SIMULATOR::y);
    def_view(cls, "u", &SIMULATOR::u);
    def_view(cls, "v", &SIMULATOR::v);
    def_view(cls, "wind_speed", &SIMULATOR::wind_speed);
    def_pickling(cls);

    m.attr("__version__") = "0.0.3";
}
