// Generated one-function units of a given size for the back end's benchmarks and property tests:
// straight runs, diamonds and loops nested up to four deep, about one block per six
// instructions, mostly block-local temporaries and a few hundred variables used throughout. As in
// real code, a stretch of the function works on a handful of the variables, setting them before
// it reads them, and the stretches take turns over all of them, so every variable is used all
// over the function while each of its values lives only within a stretch. Each loop's preheader
// copies a literal that the loop body reads, as the SSA optimizer's hoisting leaves it; those
// temporaries are listed as hoisted.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "holvet/testing/units.h"

namespace holvet::testing {

struct GeneratedRows {
  std::vector<std::string> Rows;
  std::map<std::string, bool, std::less<>> Hoisted;
};

class UnitGenerator {
 public:
  explicit UnitGenerator(std::size_t instructions, int variables = 300, std::uint64_t seed = 7)
      : target_(instructions), variables_(variables), state_(seed) {}

  GeneratedRows Generate() {
    Emit("branchTarget @F");
    Emit("prologue - @f");
    for (int k = 0; k < kStretchWidth; ++k) Emit("storeVariable v:x" + std::to_string(k) + " #0");
    while (out_.Rows.size() + 8 < target_) Segment(0);
    Emit("epilogue - @f");
    return std::move(out_);
  }

 private:
  std::uint64_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  // A variable of the current stretch.
  std::string Variable() {
    return "v:x" + std::to_string((stretch_ + static_cast<int>(Next() % kStretchWidth)) % variables_);
  }
  std::string Label() { return "L" + std::to_string(++labels_); }
  void Emit(std::string row) { out_.Rows.push_back(std::move(row)); }
  std::string Temporary() { return "t" + std::to_string(block_) + "." + std::to_string(++temporary_); }
  void NewBlock() {
    ++block_;
    temporary_ = 0;
  }

  // Four instructions of block-local work between a variable read and a variable write, reading
  // the hoisted literal of the innermost loop when there is one.
  void Body() {
    std::string a = Temporary(), b = Temporary(), c = Temporary();
    Emit("loadVariable " + a + " " + Variable());
    Emit("add " + b + " " + a + " " + (hoisted_.empty() ? std::string("#3") : hoisted_.back()));
    Emit("multiply " + c + " " + b + " " + a);
    Emit("storeVariable " + Variable() + " " + c);
  }

  void Segment(int depth) {
    // A new stretch starts every few dozen blocks, between top-level segments, and sets its
    // variables first.
    if (depth == 0 && block_ - stretchStart_ >= kStretchBlocks) {
      stretchStart_ = block_;
      stretch_ = (stretch_ + kStretchWidth) % variables_;
      for (int k = 0; k < kStretchWidth; ++k) {
        Emit("storeVariable v:x" + std::to_string((stretch_ + k) % variables_) + " #0");
      }
    }
    std::uint64_t kind = Next() % 8;
    if (kind < 3 || depth >= 4) {
      Body();
      std::string l = Label();
      Emit("jump @" + l);
      NewBlock();
      Emit("branchTarget @" + l);
    } else if (kind < 6) {
      std::string elseLabel = Label(), join = Label(), t = Temporary();
      Emit("loadVariable " + t + " " + Variable());
      Emit("jumpEqual @" + elseLabel + " " + t + " #0");
      NewBlock();
      Body();
      Emit("jump @" + join);
      NewBlock();
      Emit("branchTarget @" + elseLabel);
      Body();
      NewBlock();
      Emit("branchTarget @" + join);
    } else {
      std::string head = Label(), exit = Label();
      std::string literal = Temporary();
      Emit("copyLiteral " + literal + " #" + std::to_string(Next() % 5000));
      out_.Hoisted[literal] = true;
      hoisted_.push_back(literal);
      NewBlock();
      Emit("branchTarget @" + head);
      std::string i = Temporary();
      Emit("loadVariable " + i + " " + Variable());
      Emit("jumpGreaterEqual @" + exit + " " + i + " #100");
      NewBlock();
      int inner = 1 + static_cast<int>(Next() % 3);
      for (int k = 0; k < inner && out_.Rows.size() + 16 < target_; ++k) Segment(depth + 1);
      Body();
      Emit("jump @" + head);
      NewBlock();
      Emit("branchTarget @" + exit);
      hoisted_.pop_back();
    }
  }

  static constexpr std::int64_t kStretchBlocks = 40;
  static constexpr int kStretchWidth = 8;

  std::size_t target_;
  int variables_;
  std::uint64_t state_;
  GeneratedRows out_;
  std::vector<std::string> hoisted_;
  std::int64_t labels_ = 0;
  std::int64_t block_ = 1;
  std::int64_t temporary_ = 0;
  std::int64_t stretchStart_ = 0;
  int stretch_ = 0;
};

}  // namespace holvet::testing
