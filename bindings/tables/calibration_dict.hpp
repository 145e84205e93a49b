// The calibration table as Python reads it (_CaliTable): nested dicts, made
// afresh on each read, their step levels straight from the store's columns.
#pragma once

#include <nanobind/nanobind.h>

#include "orvanta/tables/calibration_table.hpp"

namespace orvanta::py::tables {

nanobind::object caliTableObject(const orvanta::tables::CaliTable& table);

}  // namespace orvanta::py::tables
