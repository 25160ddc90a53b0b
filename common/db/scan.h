// Row mapping: result rows into records by column name, or into scalars by
// position.
//
// A record is a struct described with BOOST_DESCRIBE_STRUCT that also lists
// the column of each described field, in field order:
//
//   struct Tag {
//     std::uint64_t ID = 0;
//     std::string Tag;
//     static constexpr std::array<std::string_view, 2> kColumns = {"id", "tag"};
//   };
//   BOOST_DESCRIBE_STRUCT(Tag, (), (ID, Tag))
//
// Each result column must name a field; fields without a column keep their
// value. Any other type is a scalar and takes a single-column result.
#pragma once

#include <algorithm>
#include <array>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/db/decode.h"
#include "common/db/rows.h"
#include "common/errors/errors.h"

namespace db {

template <class T>
using DescribedFields = boost::describe::describe_members<T, boost::describe::mod_public>;

template <class T>
concept Record = boost::describe::has_describe_members<T>::value && requires {
  { T::kColumns.size() } -> std::convertible_to<std::size_t>;
};

namespace internal {

errors::Error ScanError(std::string_view column, const errors::Error& cause);
errors::Error MissingField(std::string_view column);
errors::Error ColumnCountError(int columns, int destinations);

template <Record T>
constexpr std::size_t FieldCount() {
  return boost::mp11::mp_size<DescribedFields<T>>::value;
}

// Index of the field that column `name` fills, or -1.
template <Record T>
int FieldFor(std::string_view name) {
  static_assert(T::kColumns.size() == FieldCount<T>(),
                "kColumns must name one column per described field");
  for (std::size_t i = 0; i < T::kColumns.size(); ++i) {
    if (T::kColumns[i] == name) return static_cast<int>(i);
  }
  return -1;
}

template <Record T>
errors::Status DecodeField(T& record, std::size_t field, std::optional<std::string_view> cell) {
  return boost::mp11::mp_with_index<FieldCount<T>()>(field, [&](auto index) {
    using Member = boost::mp11::mp_at_c<DescribedFields<T>, decltype(index)::value>;
    return DecodeCell(cell, record.*Member::pointer);
  });
}

}  // namespace internal

// Reads rows of one result into values of T.
template <class T>
class RowReader {
 public:
  // Checks the result's columns against T once.
  static errors::Result<RowReader> For(const Rows& rows) {
    RowReader reader;
    if constexpr (Record<T>) {
      for (int c = 0; c < rows.ColumnCount(); ++c) {
        const int field = internal::FieldFor<T>(rows.ColumnName(c));
        if (field < 0) return errors::Fail(internal::MissingField(rows.ColumnName(c)));
        reader.fields_.push_back(field);
      }
    } else if (rows.ColumnCount() != 1) {
      return errors::Fail(internal::ColumnCountError(rows.ColumnCount(), 1));
    }
    return reader;
  }

  errors::Status Read(const Rows& rows, int row, T& out) const {
    if constexpr (Record<T>) {
      for (int c = 0; c < rows.ColumnCount(); ++c) {
        auto st =
            internal::DecodeField(out, static_cast<std::size_t>(fields_[c]), rows.Cell(row, c));
        if (!st) return errors::Fail(internal::ScanError(rows.ColumnName(c), st.error()));
      }
      return {};
    } else {
      auto st = DecodeCell(rows.Cell(row, 0), out);
      if (!st) return errors::Fail(internal::ScanError(rows.ColumnName(0), st.error()));
      return {};
    }
  }

 private:
  std::vector<int> fields_;
};

// Where a statement's rows go: a list, or one record.
class Destination {
 public:
  virtual ~Destination() = default;
  virtual errors::Status Fill(const Rows& rows) = 0;
};

// Appends every row; no rows is no error. On failure the list is unchanged.
template <class T>
class ListDestination final : public Destination {
 public:
  // Only the first `at_most` rows are read; the others are left undecoded.
  explicit ListDestination(std::vector<T>& out,
                           std::size_t at_most = std::numeric_limits<std::size_t>::max())
      : out_(out), at_most_(at_most) {}
  errors::Status Fill(const Rows& rows) override {
    auto reader = RowReader<T>::For(rows);
    if (!reader) return errors::Fail(std::move(reader.error()));
    const int count = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(rows.RowCount()), at_most_));
    std::vector<T> read(static_cast<std::size_t>(count));
    for (int r = 0; r < count; ++r) {
      if (auto st = reader->Read(rows, r, read[r]); !st) return st;
    }
    out_.insert(out_.end(), std::make_move_iterator(read.begin()),
                std::make_move_iterator(read.end()));
    return {};
  }

 private:
  std::vector<T>& out_;
  std::size_t at_most_;
};

// Fills the record from the first row; no row is the no-rows error. On
// failure the record is unchanged.
template <class T>
class RecordDestination final : public Destination {
 public:
  explicit RecordDestination(T& out) : out_(out) {}
  errors::Status Fill(const Rows& rows) override {
    if (rows.RowCount() == 0) return errors::Fail(NoRowsError());
    auto reader = RowReader<T>::For(rows);
    if (!reader) return errors::Fail(std::move(reader.error()));
    T read{};
    if (auto st = reader->Read(rows, 0, read); !st) return st;
    out_ = std::move(read);
    return {};
  }

 private:
  T& out_;
};

// The result of QueryRowContext: the statement's error, or its rows, read
// by position with Scan.
class Row {
 public:
  explicit Row(errors::Error err) : err_(std::move(err)) {}
  explicit Row(std::shared_ptr<const Rows> rows) : rows_(std::move(rows)) {}

  // One destination per column of the first row. Fails with the statement's
  // error, the no-rows error, or a conversion error.
  template <class... Dest>
  errors::Status Scan(Dest&... dest) const {
    if (err_) return errors::Fail(*err_);
    if (rows_->RowCount() == 0) return errors::Fail(NoRowsError());
    constexpr int kCount = static_cast<int>(sizeof...(Dest));
    if (rows_->ColumnCount() != kCount) {
      return errors::Fail(internal::ColumnCountError(rows_->ColumnCount(), kCount));
    }
    errors::Status status;
    int column = 0;
    (ScanOne(column++, dest, status), ...);
    return status;
  }

  // The statement's own error, if it failed.
  const std::optional<errors::Error>& Err() const { return err_; }

 private:
  template <class T>
  void ScanOne(int column, T& dest, errors::Status& status) const {
    if (!status) return;
    if (auto st = DecodeCell(rows_->Cell(0, column), dest); !st) {
      status = errors::Fail(internal::ScanError(rows_->ColumnName(column), st.error()));
    }
  }

  std::optional<errors::Error> err_;
  std::shared_ptr<const Rows> rows_;
};

}  // namespace db
