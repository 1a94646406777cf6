// SPDX-License-Identifier: BSD-2-Clause
// _taloris: the C++ side of the Python package. It is a thin layer over
// the caller's API and its catalogue; the Python modules give it
// its shape (exceptions, Entry objects, iterators, Dask tasks).
//
// Nothing here lives in the process: every open makes its own lister, an
// archive object owns its archive (and, when opened from memory, its own
// copy of the bytes), and each catalogue call makes one lister for the
// files it is given. Every piece of C++ work that reads files runs with
// the GIL released, so Python threads and Dask worker threads list in
// parallel.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <datetime.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "taloris/catalog_format.hpp"
#include "catalog_stream.hpp"
#include "command_options.hpp"
#include "taloris/catalog.hpp"
#include "taloris/entry.hpp"
#include "taloris/lister.hpp"
#include "taloris/text.hpp"
#include "taloris/version.hpp"

namespace py = pybind11;

namespace {

// A name encoding the library knows, or ValueError.
std::string CheckNames(std::string_view names) {
  if (!taloris::NameEncoding().Choose(names)) {
    throw py::value_error("unknown name encoding '" + std::string(names) + "'");
  }
  return std::string(names);
}

taloris::BuildProfile ParseProfile(std::string_view profile) {
  if (profile == "dos") return taloris::BuildProfile::Dos;
  if (profile == "os2") return taloris::BuildProfile::Os2;
  throw py::value_error("profile must be 'dos' or 'os2', not '" + std::string(profile) + "'");
}

const char* ReasonKey(taloris::Reason reason) {
  switch (reason) {
    case taloris::Reason::NotFound: return "not_found";
    case taloris::Reason::IsDirectory: return "is_directory";
    case taloris::Reason::NotRegularFile: return "not_regular_file";
    case taloris::Reason::PermissionDenied: return "permission_denied";
    case taloris::Reason::IoError: return "io_error";
    case taloris::Reason::NotAnArchive: return "not_an_archive";
  }
  return "io_error";
}

// (reason, errno, message): the Python side turns it into an exception.
py::tuple ErrorTuple(const taloris::OpenError& error) {
  return py::make_tuple(ReasonKey(error.reason), error.system_error, error.message);
}

// One entry, copied out of the archive's entry record (which the next step
// of the walk overwrites) with its texts already UTF-8, so that the copy
// is made without the GIL.
struct EntryCopy {
  taloris::Entry entry;
  // Its texts as UTF-8: the name in the lister's name encoding, method, mark.
  std::string name;
  std::string method;
  std::string security_mark;
};

void CopyEntry(const taloris::Entry& entry, EntryCopy& copy) {
  copy.entry = entry;
  copy.name = entry.name_text;
  taloris::Cp437ToUtf8(entry.method, copy.method);
  taloris::Cp437ToUtf8(entry.security_mark, copy.security_mark);
}

const char* TimeKindName(taloris::TimeKind kind) {
  switch (kind) {
    case taloris::TimeKind::Dos: return "dos";
    case taloris::TimeKind::Unix: return "unix";
    case taloris::TimeKind::Unsupported: return "unsupported";
  }
  return "unsupported";
}

// A valid stamp as a datetime.datetime, or None where the numbers name no
// day of the calendar (a DOS stamp may say 31 February).
py::object DateOf(const taloris::Timestamp& t) {
  if (!t.valid) return py::none();
  PyObject* date = PyDateTime_FromDateAndTime(t.year, t.month, t.day, t.hour, t.minute, t.second, 0);
  if (date == nullptr) {
    PyErr_Clear();
    return py::none();
  }
  return py::reinterpret_steal<py::object>(date);
}

// A comment as text and as bytes; None without one.
py::object CommentText(const std::string& stored, const std::string& text) {
  return stored.empty() ? py::object(py::none()) : py::object(py::str(text));
}
py::object CommentBytes(const std::string& stored) {
  return stored.empty() ? py::object(py::none()) : py::object(py::bytes(stored));
}
py::object TextOrNone(std::string_view text) {
  return text.empty() ? py::object(py::none()) : py::object(py::str(std::string(text)));
}
py::object NumberOrNone(const std::optional<std::uint32_t>& value) {
  return value ? py::object(py::int_(*value)) : py::object(py::none());
}

// Seconds since 1970 as an aware datetime.datetime in UTC; None without
// them, or for an instant Python's datetime cannot hold.
py::object UtcTimeOf(const std::optional<std::int64_t>& seconds) {
  if (!seconds) return py::none();
  try {
    const py::object datetime = py::module_::import("datetime");
    const py::object utc = datetime.attr("timezone").attr("utc");
    return datetime.attr("datetime").attr("fromtimestamp")(*seconds, utc);
  } catch (const py::error_already_set&) {
    return py::none();
  }
}

// The fields in the order of taloris.Entry.
py::tuple EntryTuple(const EntryCopy& copy) {
  const taloris::Entry& e = copy.entry;
  py::object date_time = py::none();
  if (e.time.valid) {
    date_time = py::make_tuple(e.time.year, e.time.month, e.time.day, e.time.hour, e.time.minute, e.time.second);
  }
  return py::make_tuple(copy.name, py::bytes(e.name), e.name_is_utf8, e.directory, e.original_size,
                        e.compressed_size, copy.method, e.method_code, e.crc.value, e.crc.bits, DateOf(e.time),
                        date_time, TimeKindName(e.time.kind), e.deleted, copy.security_mark, e.listing_line,
                        CommentText(e.comment, e.comment_text), CommentBytes(e.comment), TextOrNone(e.host_os),
                        NumberOrNone(e.attributes), NumberOrNone(e.unix_mode), e.encrypted, UtcTimeOf(e.utc_time),
                        e.continues, e.continued);
}

// An open archive and what it was opened from. The mutex keeps two Python
// threads from walking one archive at the same time; it is always taken
// with the GIL released, so the two locks cannot wait for each other.
struct ArchiveState {
  std::mutex mutex;
  std::vector<std::uint8_t> bytes;  // the data of an archive opened from memory
  std::optional<taloris::Archive> archive;
  taloris::EntryIterator position;
  std::uint64_t walk = 0;  // counts begin()s: an older walk is stale
  bool stepped = false;    // the current walk has yielded its first entry
};

// Runs `work` on the open archive with the GIL released and the archive's
// lock held; raises ValueError when the archive is closed.
template <typename Work>
void OnOpenArchive(ArchiveState& state, Work work) {
  bool closed = false;
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.archive) {
      work(*state.archive);
    } else {
      closed = true;
    }
  }
  if (closed) throw py::value_error("the archive is closed");
}

class PyArchive;

class PyWalk {
 public:
  PyWalk(std::shared_ptr<ArchiveState> state, std::uint64_t walk) : state_(std::move(state)), walk_(walk) {}

  py::tuple Next() {
    EntryCopy copy;
    bool have = false;
    bool stale = false;
    taloris::ReadStatus status;
    OnOpenArchive(*state_, [&](taloris::Archive& archive) {
      if (state_->walk != walk_) {
        stale = true;
        return;
      }
      if (state_->stepped && !(state_->position == std::default_sentinel)) ++state_->position;
      state_->stepped = true;
      if (!(state_->position == std::default_sentinel)) {
        CopyEntry(*state_->position, copy);
        have = true;
      } else {
        status = archive.LastWalk();
      }
    });
    if (stale) throw std::runtime_error("a newer walk of the archive has started");
    if (!have && !status.ok()) {
      // A read that failed, or a file that changed, ends the walk with an
      // OSError, never silently short.
      PyErr_SetObject(PyExc_OSError, py::make_tuple(status.system_error, status.message).ptr());
      throw py::error_already_set();
    }
    if (!have) throw py::stop_iteration();
    return EntryTuple(copy);
  }

 private:
  std::shared_ptr<ArchiveState> state_;
  std::uint64_t walk_;
};

class PyArchive {
 public:
  PyArchive(std::shared_ptr<ArchiveState> state) : state_(std::move(state)) {}

  PyWalk Walk() {
    std::uint64_t walk = 0;
    OnOpenArchive(*state_, [&](taloris::Archive& archive) {
      walk = ++state_->walk;
      state_->stepped = false;
      state_->position = archive.begin();
    });
    return PyWalk(state_, walk);
  }

  std::string InformationBlock() {
    std::string block;
    OnOpenArchive(*state_, [&](taloris::Archive& archive) { block = archive.InformationBlock(); });
    return block;
  }

  void Close() {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->position = taloris::EntryIterator();
    state_->archive.reset();
    state_->bytes.clear();
    state_->bytes.shrink_to_fit();
  }

  bool Closed() {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(state_->mutex);
    return !state_->archive.has_value();
  }

 private:
  std::shared_ptr<ArchiveState> state_;
};

// The archive-wide facts, as the keyword arguments of taloris.Archive.
py::dict FactsDict(const taloris::ArchiveFacts& facts) {
  py::dict d;
  d["kind"] = std::string(taloris::KindName(facts.kind));
  d["path"] = py::bytes(facts.file_name);
  d["compressor"] = taloris::Cp437ToUtf8(facts.compressor);
  d["min_version"] = facts.min_version == 0 ? py::object(py::none()) : py::object(py::int_(facts.min_version));
  d["self_extractor"] = facts.self_extractor;
  d["encrypted"] = facts.encrypted;
  d["solid"] = facts.solid;
  d["locked"] = facts.locked;
  d["security_envelope"] = facts.security_envelope;
  d["note"] = taloris::Cp437ToUtf8(facts.note);
  d["platform"] = std::string(taloris::PlatformName(facts.platform));
  d["entries"] = facts.entries;
  d["truncated"] = facts.truncated;
  d["comment"] = CommentText(facts.comment, facts.comment_text);
  d["comment_bytes"] = CommentBytes(facts.comment);
  d["host_os"] = TextOrNone(facts.host_os);
  // The set's name is a path: bytes, made text as `path` is.
  const taloris::VolumePlace& volume = facts.volume;
  d["volume_set"] = volume.set.empty() ? py::object(py::none()) : py::object(py::bytes(volume.set));
  d["volume_index"] = volume.index ? py::object(py::int_(*volume.index)) : py::object(py::none());
  return d;
}

// (archive, facts, None) or (None, None, (reason, errno, message)).
py::tuple Opened(taloris::OpenResult& result, std::shared_ptr<ArchiveState> state) {
  if (!result) return py::make_tuple(py::none(), py::none(), ErrorTuple(result.error()));
  py::dict facts = FactsDict(result->Facts());
  state->archive.emplace(std::move(*result));
  return py::make_tuple(PyArchive(std::move(state)), facts, py::none());
}

// A path is handed on whole: one with a NUL in it names no file, as for
// Python's own open().
void RefuseNul(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
}

// A lister of the caller's own, for a caller who opens many archives on
// one thread; used by one thread at a time (the mutex sees to it).
class PyLister {
 public:
  PyLister(std::string_view profile, std::string_view names)
      : lister_(ParseProfile(profile), {.listing_lines = true}) {
    lister_.SetNameEncoding(CheckNames(names));
  }

  py::tuple Open(const std::string& path) {
    RefuseNul(path);
    auto state = std::make_shared<ArchiveState>();
    std::optional<taloris::OpenResult> result;
    {
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(mutex_);
      result.emplace(lister_.Open(path));
    }
    return Opened(*result, std::move(state));
  }

  py::tuple OpenBytes(const py::buffer& data, const std::string& name) {
    auto state = std::make_shared<ArchiveState>();
    CopyBuffer(data, state->bytes);
    std::optional<taloris::OpenResult> result;
    {
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(mutex_);
      result.emplace(lister_.Open(std::span<const std::uint8_t>(state->bytes), name));
    }
    return Opened(*result, std::move(state));
  }

  // The bytes of any buffer, in the order of its elements: a strided view
  // (memoryview(b)[::-1], [::2]) is gathered element by element, never
  // read as if it were one block.
  static void CopyBuffer(const py::buffer& data, std::vector<std::uint8_t>& out) {
    Py_buffer view;
    if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_FULL_RO) != 0) throw py::error_already_set();
    const std::unique_ptr<Py_buffer, void (*)(Py_buffer*)> release(&view, PyBuffer_Release);
    out.resize(static_cast<std::size_t>(view.len));
    if (view.len != 0 && PyBuffer_ToContiguous(out.data(), &view, view.len, 'C') != 0) {
      throw py::error_already_set();
    }
  }

 private:
  std::mutex mutex_;
  taloris::Lister lister_;
};

py::tuple OpenPath(const std::string& path, std::string_view profile, std::string_view names) {
  PyLister lister(profile, names);
  return lister.Open(path);
}

py::tuple OpenBytes(const py::buffer& data, const std::string& name, std::string_view profile,
                    std::string_view names) {
  PyLister lister(profile, names);
  return lister.OpenBytes(data, name);
}

// The catalogue's walk over its arguments, in the catalogue's order:
// (path, None) for each file to offer, and for a path that cannot be
// walked (an argument that does not exist, a folder that cannot be read)
// (path, (JSON line, diagnostics, reason, message)). Paths are bytes, as the file
// system has them.
py::list WalkPaths(const std::vector<std::string>& arguments, bool recurse) {
  struct Item {
    std::string path;
    bool missing = false;
    taloris::Reason reason = taloris::Reason::NotFound;
    std::string output;       // its JSON line
    std::string diagnostics;  // its line for standard error
    std::string message;      // the reason, for people
  };
  std::vector<Item> items;
  {
    py::gil_scoped_release release;
    taloris::catalog::WalkPaths(
        arguments, recurse, [&](const std::string& path) { items.emplace_back().path = path; },
        [&](const std::string& path, const taloris::OpenError& error, bool) {
          Item& item = items.emplace_back();
          item.path = path;
          item.missing = true;
          item.reason = error.reason;
          item.message = error.message;
          taloris::catalog::Record record;
          record.type = taloris::catalog::RecordType::Error;
          record.path = item.path;
          record.error = &error;
          taloris::catalog::RecordWriter(taloris::catalog::Format::Jsonl).Write(record, item.output, item.diagnostics);
        });
  }
  py::list out;
  for (const Item& item : items) {
    py::object missing = py::none();
    if (item.missing) {
      missing = py::make_tuple(py::bytes(item.output), item.diagnostics, ReasonKey(item.reason), item.message);
    }
    out.append(py::make_tuple(py::bytes(item.path), missing));
  }
  return out;
}

}  // namespace

PYBIND11_MODULE(_taloris, m) {
  m.doc() = "The C++ side of the taloris package; use taloris instead.";
  m.attr("version") = taloris::kVersionText;

  PyDateTime_IMPORT;
  if (PyDateTimeAPI == nullptr) throw py::error_already_set();

  py::class_<PyWalk>(m, "_Walk")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &PyWalk::Next);

  py::class_<PyArchive>(m, "_Archive")
      .def("walk", &PyArchive::Walk)
      .def("information_block", &PyArchive::InformationBlock)
      .def("close", &PyArchive::Close)
      .def_property_readonly("closed", &PyArchive::Closed);

  py::class_<PyLister>(m, "_Lister")
      .def(py::init<std::string_view, std::string_view>(), py::arg("profile"), py::arg("names") = "cp437")
      .def("open", &PyLister::Open, py::arg("path"))
      .def("open_bytes", &PyLister::OpenBytes, py::arg("data"), py::arg("name"));

  m.def("open", &OpenPath, py::arg("path"), py::arg("profile"), py::arg("names") = "cp437");
  m.def("open_bytes", &OpenBytes, py::arg("data"), py::arg("name"), py::arg("profile"), py::arg("names") = "cp437");
  m.def("walk_paths", &WalkPaths, py::arg("paths"), py::arg("recurse"));
  taloris_python::RegisterCatalogStream(m);
  taloris_python::RegisterCommandOptions(m);
}
