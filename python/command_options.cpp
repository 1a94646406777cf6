// SPDX-License-Identifier: BSD-2-Clause
#include "command_options.hpp"

#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "catalog/command_options.hpp"
#include "catalog/formats.hpp"

namespace py = pybind11;

namespace taloris_python {
namespace {

using taloris::catalog::CommandOption;
using taloris::catalog::ValueKind;

const char* KindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::Switch: return "switch";
    case ValueKind::Number: return "number";
    case ValueKind::Size: return "size";
    case ValueKind::Choice: return "choice";
    case ValueKind::List: return "list";
    case ValueKind::Text: return "text";
    case ValueKind::Action: return "action";
  }
  return "";
}

// A text of the command line back as Python's str of it, undecodable
// bytes as surrogates (as os.fsdecode gives them).
py::str CommandText(std::string_view text) {
  PyObject* decoded = PyUnicode_DecodeFSDefaultAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

py::list Rows() {
  py::list rows;
  for (const CommandOption& row : taloris::catalog::CommandOptions()) {
    rows.append(py::make_tuple(std::string(row.name), row.letter != 0 ? std::string(1, row.letter) : std::string(),
                               std::string(row.value), std::string(row.help), KindName(row.kind),
                               std::string(row.field)));
  }
  return rows;
}

// The checked value of option `name` given `text` (None: an optional value
// left out), as taloris.catalog's keyword takes it; ValueError with the
// program's usage message when it is refused.
py::object Value(const std::string& name, const py::object& given) {
  const CommandOption* row = taloris::catalog::FindCommandOption(name);
  if (row == nullptr) throw py::key_error(name);
  const std::optional<std::string> text =
      given.is_none() ? std::nullopt : std::optional<std::string>(given.cast<std::string>());
  const char* argument = text ? text->c_str() : nullptr;
  taloris::catalog::OptionValue value;
  if (!taloris::catalog::ParseOptionValue(*row, argument, value)) {
    throw py::value_error(taloris::catalog::InvalidValue(*row, argument));
  }
  switch (row->kind) {
    case ValueKind::Switch: return py::bool_(value.on);
    case ValueKind::Number:
    case ValueKind::Size: return py::int_(value.number);
    case ValueKind::Choice:
    case ValueKind::Text: return CommandText(value.text);
    case ValueKind::List: {
      py::list chosen;
      const auto choices = row->choices();
      for (std::size_t at = 0; at < choices.size(); ++at) {
        if ((value.chosen >> at & 1) != 0) chosen.append(std::string(choices[at]));
      }
      return chosen;
    }
    case ValueKind::Action: break;
  }
  return py::none();
}

using HelpRow = std::tuple<std::string, std::string, std::string, std::string>;

std::string Usage(const std::string& program, const std::string& description, const std::vector<HelpRow>& extra) {
  std::string lines;
  for (const auto& [name, letter, value, help] : extra) {
    lines += taloris::catalog::OptionHelp(name, letter.empty() ? '\0' : letter.front(), value, help);
  }
  return taloris::catalog::CommandUsage(program, description, lines);
}

std::optional<std::string> Problem(const std::string& format, bool output_given, bool update, bool tree_name,
                                   std::size_t paths) {
  const taloris::catalog::OutputFormat* row = taloris::catalog::FindOutputFormat(format);
  if (row == nullptr) throw py::value_error("no output format " + format);
  return taloris::catalog::CommandLineProblem(*row, output_given, update, tree_name, paths);
}

}  // namespace

void RegisterCommandOptions(py::module_& m) {
  m.def("catalog_options", &Rows);
  m.def("catalog_option_value", &Value, py::arg("name"), py::arg("text"));
  m.def("catalog_usage", &Usage, py::arg("program"), py::arg("description"), py::arg("extra"));
  m.def("catalog_version", [](const std::string& program) { return taloris::catalog::CommandVersion(program); },
        py::arg("program"));
  m.def("catalog_description", [] { return std::string(taloris::catalog::kCommandDescription); });
  m.def("catalog_command_problem", &Problem, py::arg("format"), py::arg("output_given"), py::arg("update"),
        py::arg("tree_name"), py::arg("paths"));
}

}  // namespace taloris_python
