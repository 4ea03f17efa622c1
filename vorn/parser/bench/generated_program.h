// The large generated program the front-end benchmarks run over: procedures with
// declarations, loops, branches, calls and expressions of the usual mix.
#pragma once

#include <cstdint>
#include <string>

namespace vorn::bench {

// A program of `functions` procedures, each with declarations, loops, branches, calls and
// expressions of the usual mix; about 24 lines each.
inline std::string GenerateProgram(int functions, std::int64_t& lines) {
  std::string source = "program generated;\ntype Point = record x, y : float64; end;\n"
                       "procedure note(x : float64, y : int64);\nbegin\nend;\n";
  for (int i = 0; i < functions; ++i) {
    const std::string n = std::to_string(i);
    source += "function f" + n + "(const a : int64, p : Point, v : array[lo..hi : int64] of float64): float64;\n";
    source += "const limit = " + n + ";\n";
    source += "var i, total : int64;\n    acc : float64 := 0.0;\n    grid : matrix[2, 2] of float32;\n";
    source += "begin\n";
    source += "  total := 0;\n";
    source += "  for i := lo to hi do\n";
    source += "  begin\n";
    source += "    acc := acc + v[i] * p.x - p.y / 2.0;\n";
    source += "    if (i mod 3 = 0) and not (acc > 100.0) then\n";
    source += "      total := total + i shl 1\n";
    source += "    else\n";
    source += "      note(acc, i);\n";
    source += "  end;\n";
    source += "  case total of\n";
    source += "    0: acc := -1.0;\n";
    source += "    1 .. 9: acc := acc * 2.0\n";
    source += "  else\n";
    source += "    acc := total as float64\n";
    source += "  end;\n";
    source += "  repeat total := total - 1 until total <= limit;\n";
    source += "  f" + n + " := acc + a\n";
    source += "end;\n";
  }
  source += "begin\n  note(0.0, 0)\nend.\n";
  lines = 0;
  for (char c : source) lines += c == '\n';
  return source;
}

}  // namespace vorn::bench
