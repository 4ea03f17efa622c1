"""The generic templates of the standard library contract, by library: (name, kind, type parameters,
private, body, description)."""

P = ["plain"]
O = ["ordered"]
N = ["numeric"]
NO = ["numeric", "ordered"]
NON = ["numeric", "ordered", "negatable"]
NNEG = ["numeric", "negatable"]
NE = ["numeric", "equality"]
EQ = ["equality"]
I = ["integral"]

ARRAYS = [
    ("SortList", "function", [("T", O)], False, """
        procedure SortList(list : pointer List of T);
        var
          i, j : int64;
          x : T;
        begin
          for i := 1 to value list.Count - 1 do
          begin
            x := value list.Items[i];
            j := i - 1;
            while (j >= 0) and (value list.Items[j] > x) do
            begin
              value list.Items[j + 1] := value list.Items[j];
              j := j - 1
            end;
            value list.Items[j + 1] := x
          end
        end;
    """, "sorts the used elements of a list in ascending order"),
    ("List", "type", [("T", P)], False, """
        List of T = record
          Items : array of T;
          Count : int64;
        end;
    """, "a growable list of elements"),
    ("SortSiftDown", "function", [("T", O)], True, """
        procedure SortSiftDown(items : pointer array[lo..hi : int64] of T, root : int64, count : int64);
        var
          parent, child : int64;
          x : T;
        begin
          parent := root;
          child := 2 * parent + 1;
          while (child < count) and (lo + child <= hi) do
          begin
            if (child + 1 < count) and (items[lo + child] < items[lo + child + 1]) then
              child := child + 1;
            if items[lo + parent] < items[lo + child] then
            begin
              x := items[lo + parent];
              items[lo + parent] := items[lo + child];
              items[lo + child] := x;
              parent := child;
              child := 2 * parent + 1
            end
            else
              child := count
          end
        end;
    """, "moves an element down a heap until its children are not greater"),
    ("Sort", "function", [("T", O)], False, """
        procedure Sort(items : pointer array[lo..hi : int64] of T);
        var
          count, i : int64;
          x : T;
        begin
          count := hi - lo + 1;
          for i := count / 2 - 1 downto 0 do
            SortSiftDown(items, i, count);
          for i := count - 1 downto 1 do
          begin
            x := items[lo];
            items[lo] := items[lo + i];
            items[lo + i] := x;
            SortSiftDown(items, 0, i)
          end
        end;
    """, "sorts the elements of an array in ascending order"),
    ("SubArray", "function", [("T", P)], False, """
        function SubArray(items : array of T, start : int64, count : int64): array of T;
        var
          r : array of T;
          i : int64;
        begin
          for i := start to start + count - 1 do
            Append(address r, items[i]);
          SubArray := r
        end;
    """, "a copy of a run of elements of an array"),
    ("AppendAll", "function", [("T", P)], False, """
        function AppendAll(items : array of T, more : array of T): array of T;
        var
          r : array of T;
          i : int64;
        begin
          r := items;
          for i := 0 to Length(more) - 1 do
            Append(address r, more[i]);
          AppendAll := r
        end;
    """, "the elements of one array followed by those of another"),
    ("Insert", "function", [("T", P)], False, """
        function Insert(items : array of T, index : int64, item : T): array of T;
        var
          r : array of T;
          i : int64;
        begin
          for i := 0 to index - 1 do
            Append(address r, items[i]);
          Append(address r, item);
          for i := index to Length(items) - 1 do
            Append(address r, items[i]);
          Insert := r
        end;
    """, "an array with one element inserted at an index"),
    ("Remove", "function", [("T", P)], False, """
        function Remove(items : array of T, index : int64): array of T;
        var
          r : array of T;
          i : int64;
        begin
          for i := 0 to Length(items) - 1 do
            if i # index then
              Append(address r, items[i]);
          Remove := r
        end;
    """, "an array without the element at an index"),
]

FILES = [
    ("WriteValue", "function", [("T", I)], False, """
        procedure WriteValue(f : pointer File, x : T) fails OsError;
        begin
          WriteLine(f, strings.Str(x as int64)) on fail leave
        end;
    """, "writes the text of a value as one line"),
    ("ReadInto", "function", [("T", N)], False, """
        function ReadInto(f : pointer File, target : pointer T): bool fails OsError;
        var
          line : string;
          n : int64;
          ok : bool;
        begin
          line := ReadLine(f) on fail leave;
          ok := strings.Val(line, address n);
          if ok then
            value target := n as T;
          ReadInto := ok
        end;
    """, "reads one line as a number into a variable"),
]

MAPS = [
    ("MapEntry", "type", [("K", EQ), ("V", P)], True, """
        MapEntry of (K, V) = record
          Key : K;
          Item : V;
          Used : bool;
        end;
    """, "one slot of a map"),
    ("MapEntries", "type", [("K", EQ), ("V", P)], True, """
        MapEntries of (K, V) = array of MapEntry of (K, V);
    """, "the slots of a map"),
    ("KeyList", "type", [("K", EQ)], False, """
        KeyList of K = array of K;
    """, "the keys of a map"),
    ("ValueList", "type", [("V", P)], False, """
        ValueList of V = array of V;
    """, "the values of a map"),
    ("Map", "type", [("K", EQ), ("V", P)], False, """
        Map of (K, V) = record
          Slots : MapEntries of (K, V);
          Count : int64;
          Index : MapIndex;
        end;
    """, "a hash map from keys to values"),
    ("MapProbe", "function", [("K", EQ), ("V", P)], True, """
        function MapProbe(m : pointer Map of (K, V), key : K): int64;
        var
          size, i : int64;
        begin
          size := Length(value m.Slots);
          i := -1;
          if size > 0 then
          begin
            i := (Hash(key) mod (size as uint64)) as int64;
            if i < 0 then
              i := i + size;
            while value m.Slots[i].Used and (value m.Slots[i].Key # key) do
              i := (i + 1) mod size
          end;
          MapProbe := i
        end;
    """, "the slot of a key, or the free slot where it belongs"),
    ("MapGrow", "function", [("K", EQ), ("V", P)], True, """
        procedure MapGrow(m : pointer Map of (K, V));
        var
          old : MapEntries of (K, V);
          i, size, j : int64;
        begin
          old := value m.Slots;
          size := 2 * Length(old);
          if size < 8 then
            size := 8;
          Clear(address (value m).Slots);
          Resize(address (value m).Slots, size);
          for i := 0 to Length(old) - 1 do
            if old[i].Used then
            begin
              j := MapProbe(m, old[i].Key);
              value m.Slots[j] := old[i]
            end
        end;
    """, "doubles the slots of a map and places its entries again"),
    ("Has", "function", [("K", EQ), ("V", P)], False, """
        function Has(m : pointer Map of (K, V), key : K): bool;
        var
          i : int64;
        begin
          i := MapProbe(m, key);
          Has := (i >= 0) and value m.Slots[i].Used
        end;
    """, "whether a map holds a key"),
    ("Get", "function", [("K", EQ), ("V", P)], False, """
        function Get(m : pointer Map of (K, V), key : K): V;
        var
          i : int64;
        begin
          i := MapProbe(m, key);
          if (i < 0) or not value m.Slots[i].Used then
            MapKeyMissing();
          Get := value m.Slots[i].Item
        end;
    """, "the value of a key; stops the program when the map lacks the key"),
    ("GetOr", "function", [("K", EQ), ("V", P)], False, """
        function GetOr(m : pointer Map of (K, V), key : K, fallback : V): V;
        var
          i : int64;
        begin
          i := MapProbe(m, key);
          if (i >= 0) and value m.Slots[i].Used then
            GetOr := value m.Slots[i].Item
          else
            GetOr := fallback
        end;
    """, "the value of a key, or a fallback when the map lacks the key"),
    ("Count", "function", [("K", EQ), ("V", P)], False, """
        function Count(m : pointer Map of (K, V)): int64;
        begin
          Count := value m.Count
        end;
    """, "the number of entries of a map"),
    ("Put", "function", [("K", EQ), ("V", P)], False, """
        procedure Put(m : pointer Map of (K, V), key : K, item : V);
        var
          i : int64;
        begin
          if 2 * (value m.Count + 1) > Length(value m.Slots) then
            MapGrow(m);
          i := MapProbe(m, key);
          if not value m.Slots[i].Used then
          begin
            value m.Slots[i].Used := True;
            value m.Slots[i].Key := key;
            value m.Count := value m.Count + 1
          end;
          value m.Slots[i].Item := item
        end;
    """, "sets the value of a key"),
    ("Remove", "function", [("K", EQ), ("V", P)], False, """
        function Remove(m : pointer Map of (K, V), key : K): bool;
        var
          i, size, j, k : int64;
          entry : MapEntry of (K, V);
          found : bool;
        begin
          i := MapProbe(m, key);
          found := (i >= 0) and value m.Slots[i].Used;
          if found then
          begin
            size := Length(value m.Slots);
            value m.Slots[i].Used := False;
            value m.Count := value m.Count - 1;
            j := (i + 1) mod size;
            while value m.Slots[j].Used do
            begin
              entry := value m.Slots[j];
              value m.Slots[j].Used := False;
              k := MapProbe(m, entry.Key);
              value m.Slots[k] := entry;
              j := (j + 1) mod size
            end
          end;
          Remove := found
        end;
    """, "removes a key and its value; false when the map lacks the key"),
    ("Keys", "function", [("K", EQ), ("V", P)], False, """
        function Keys(m : pointer Map of (K, V)): KeyList of K;
        var
          r : KeyList of K;
          i : int64;
        begin
          for i := 0 to Length(value m.Slots) - 1 do
            if value m.Slots[i].Used then
              Append(address r, value m.Slots[i].Key);
          Keys := r
        end;
    """, "the keys of a map"),
    ("Values", "function", [("K", EQ), ("V", P)], False, """
        function Values(m : pointer Map of (K, V)): ValueList of V;
        var
          r : ValueList of V;
          i : int64;
        begin
          for i := 0 to Length(value m.Slots) - 1 do
            if value m.Slots[i].Used then
              Append(address r, value m.Slots[i].Item);
          Values := r
        end;
    """, "the values of a map"),
]


def _map1(name, doc, expr, constraint=N):
    """A template that applies one expression of x to every element of a matrix."""
    return (name, "function", [("T", constraint)], False, """
        function %s(m : matrix of T): matrix of T;
        var
          r : matrix of T;
          i, j : int64;
          x : T;
        begin
          Resize(address r, Rows(m), Columns(m));
          for i := 0 to Rows(m) - 1 do
            for j := 0 to Columns(m) - 1 do
            begin
              x := m[i, j];
              r[i, j] := %s
            end;
          %s := r
        end;
    """ % (name, expr, name), doc)


def _scalar(name, doc, expr, constraint=N):
    return (name, "function", [("T", constraint)], False, """
        function %s(x : T): T;
        begin
          %s := %s
        end;
    """ % (name, name, expr), doc)


def _pairwise(name, doc, expr):
    return (name, "function", [("T", N)], False, """
        function %s(a, b : vector of T): vector of T;
        var
          r : vector of T;
          i : int64;
        begin
          Resize(address r, Length(a));
          for i := 0 to Length(a) - 1 do
            r[i] := %s;
          %s := r
        end;
    """ % (name, expr, name), doc)


def _matrix_pairwise(name, doc, expr):
    return (name, "function", [("T", N)], False, """
        function %s(a, b : matrix of T): matrix of T;
        var
          r : matrix of T;
          i, j : int64;
        begin
          Resize(address r, Rows(a), Columns(a));
          for i := 0 to Rows(a) - 1 do
            for j := 0 to Columns(a) - 1 do
              r[i, j] := %s;
          %s := r
        end;
    """ % (name, expr, name), doc)


MATH = [
    ("Min", "function", [("T", O)], False, """
        function Min(a, b : T): T;
        begin
          if b < a then
            Min := b
          else
            Min := a
        end;
    """, "the lesser of two values"),
    ("Max", "function", [("T", O)], False, """
        function Max(a, b : T): T;
        begin
          if b > a then
            Max := b
          else
            Max := a
        end;
    """, "the greater of two values"),
    ("Clamp", "function", [("T", O)], False, """
        function Clamp(x, low, high : T): T;
        begin
          if x < low then
            Clamp := low
          else if x > high then
            Clamp := high
          else
            Clamp := x
        end;
    """, "a value limited to a closed interval"),
    ("Abs", "function", [("T", NON)], False, """
        function Abs(x : T): T;
        begin
          if x < (0 as T) then
            Abs := -x
          else
            Abs := x
        end;
    """, "the absolute value"),
    ("Sign", "function", [("T", NO)], False, """
        function Sign(x : T): int32;
        begin
          if x > (0 as T) then
            Sign := 1
          else if x < (0 as T) then
            Sign := -1
          else
            Sign := 0
        end;
    """, "-1, 0 or 1 by the sign of a value"),
    ("Gcd", "function", [("T", ["numeric", "ordered", "integral", "negatable"])], False, """
        function Gcd(a, b : T): T;
        var
          x, y, t : T;
        begin
          x := Abs(a);
          y := Abs(b);
          while y # 0 do
          begin
            t := x mod y;
            x := y;
            y := t
          end;
          Gcd := x
        end;
    """, "the greatest common divisor"),
    ("Lcm", "function", [("T", ["numeric", "ordered", "integral", "negatable"])], False, """
        function Lcm(a, b : T): T;
        begin
          if (a = 0) or (b = 0) then
            Lcm := 0
          else
            Lcm := Abs(a / Gcd(a, b) * b)
        end;
    """, "the least common multiple"),
    ("PowInt", "function", [("T", N)], False, """
        function PowInt(x : T, n : int64): T;
        var
          base, r : T;
          k : int64;
        begin
          base := x;
          r := 1 as T;
          k := n;
          while k > 0 do
          begin
            if odd k then
              r := r * base;
            base := base * base;
            k := k / 2
          end;
          PowInt := r
        end;
    """, "a value raised to a non-negative whole power"),
    ("ApproxEqual", "function", [("T", NON)], False, """
        function ApproxEqual(a, b, tolerance : T): bool;
        begin
          ApproxEqual := Abs(a - b) <= tolerance
        end;
    """, "whether two values differ by at most a tolerance"),
    ("IsNan", "function", [("T", NE)], False, """
        function IsNan(x : T): bool;
        begin
          IsNan := x # x
        end;
    """, "whether a value is not a number"),
    ("IsInf", "function", [("T", NE)], False, """
        function IsInf(x : T): bool;
        begin
          IsInf := (x = x) and (x # (0 as T)) and (x + x = x)
        end;
    """, "whether a value is infinite"),
    ("Sum", "function", [("T", N)], False, """
        function Sum(v : vector of T): T;
        var
          total, block : T;
          i : int64;
        begin
          total := 0 as T;
          block := 0 as T;
          for i := 0 to Length(v) - 1 do
          begin
            block := block + v[i];
            if (i + 1) mod ReductionBlock = 0 then
            begin
              total := total + block;
              block := 0 as T
            end
          end;
          Sum := total + block
        end;
    """, "the sum of the elements of a vector, added in blocks"),
    ("Mean", "function", [("T", N)], False, """
        function Mean(v : vector of T): T;
        begin
          Mean := Sum(v) / (Length(v) as T)
        end;
    """, "the mean of the elements of a vector"),
    ("Minimum", "function", [("T", O)], False, """
        function Minimum(v : vector of T): T;
        var
          r : T;
          i : int64;
        begin
          r := v[0];
          for i := 1 to Length(v) - 1 do
            if v[i] < r then
              r := v[i];
          Minimum := r
        end;
    """, "the least element of a vector"),
    ("Maximum", "function", [("T", O)], False, """
        function Maximum(v : vector of T): T;
        var
          r : T;
          i : int64;
        begin
          r := v[0];
          for i := 1 to Length(v) - 1 do
            if v[i] > r then
              r := v[i];
          Maximum := r
        end;
    """, "the greatest element of a vector"),
    ("ArgMin", "function", [("T", O)], False, """
        function ArgMin(v : vector of T): int64;
        var
          best, i : int64;
        begin
          best := 0;
          for i := 1 to Length(v) - 1 do
            if v[i] < v[best] then
              best := i;
          ArgMin := best
        end;
    """, "the index of the least element of a vector"),
    ("ArgMax", "function", [("T", O)], False, """
        function ArgMax(v : vector of T): int64;
        var
          best, i : int64;
        begin
          best := 0;
          for i := 1 to Length(v) - 1 do
            if v[i] > v[best] then
              best := i;
          ArgMax := best
        end;
    """, "the index of the greatest element of a vector"),
    _scalar("Exp", "the exponential function", "cstd.Exp(x as float64) as T"),
    _scalar("Ln", "the natural logarithm", "cstd.Ln(x as float64) as T"),
    _scalar("Sqrt", "the square root", "cstd.Sqrt(x as float64) as T"),
    _scalar("Tanh", "the hyperbolic tangent", "cstd.Tanh(x as float64) as T"),
    ("Softmax", "function", [("T", NO)], False, """
        function Softmax(v : vector of T): vector of T;
        var
          r : vector of T;
          top, total : T;
          i : int64;
        begin
          top := Maximum(v);
          total := 0 as T;
          Resize(address r, Length(v));
          for i := 0 to Length(v) - 1 do
          begin
            r[i] := Exp(v[i] - top);
            total := total + r[i]
          end;
          for i := 0 to Length(v) - 1 do
            r[i] := r[i] / total;
          Softmax := r
        end;
    """, "the softmax of a vector"),
    _pairwise("Hadamard", "the element-wise product of two vectors", "a[i] * b[i]"),
    _matrix_pairwise("HadamardMap", "the element-wise product of two matrices", "a[i, j] * b[i, j]"),
    _pairwise("Divide", "the element-wise quotient of two vectors", "a[i] / b[i]"),
    _matrix_pairwise("DivideMap", "the element-wise quotient of two matrices", "a[i, j] / b[i, j]"),
    ("Outer", "function", [("T", N)], False, """
        function Outer(a, b : vector of T): matrix of T;
        var
          r : matrix of T;
          i, j : int64;
        begin
          Resize(address r, Length(a), Length(b));
          for i := 0 to Length(a) - 1 do
            for j := 0 to Length(b) - 1 do
              r[i, j] := a[i] * b[j];
          Outer := r
        end;
    """, "the outer product of two vectors"),
    ("SumSquares", "function", [("T", N)], False, """
        function SumSquares(v : vector of T): T;
        var
          total : T;
          i : int64;
        begin
          total := 0 as T;
          for i := 0 to Length(v) - 1 do
            total := total + v[i] * v[i];
          SumSquares := total
        end;
    """, "the sum of the squares of the elements of a vector"),
    ("Norm", "function", [("T", N)], False, """
        function Norm(v : vector of T): T;
        begin
          Norm := Sqrt(SumSquares(v))
        end;
    """, "the Euclidean length of a vector"),
    ("DistanceSquared", "function", [("T", N)], False, """
        function DistanceSquared(a, b : vector of T): T;
        var
          total, d : T;
          i : int64;
        begin
          total := 0 as T;
          for i := 0 to Length(a) - 1 do
          begin
            d := a[i] - b[i];
            total := total + d * d
          end;
          DistanceSquared := total
        end;
    """, "the squared Euclidean distance of two vectors"),
    ("Distance", "function", [("T", N)], False, """
        function Distance(a, b : vector of T): T;
        begin
          Distance := Sqrt(DistanceSquared(a, b))
        end;
    """, "the Euclidean distance of two vectors"),
    ("Normalize", "function", [("T", N)], False, """
        function Normalize(v : vector of T): vector of T;
        var
          r : vector of T;
          n : T;
          i : int64;
        begin
          n := Norm(v);
          Resize(address r, Length(v));
          for i := 0 to Length(v) - 1 do
            r[i] := v[i] / n;
          Normalize := r
        end;
    """, "a vector scaled to length one"),
    ("Fill", "function", [("T", N)], False, """
        function Fill(n : int64, x : T): vector of T;
        var
          r : vector of T;
          i : int64;
        begin
          Resize(address r, n);
          for i := 0 to n - 1 do
            r[i] := x;
          Fill := r
        end;
    """, "a vector of n equal elements"),
    ("MatrixFill", "function", [("T", N)], False, """
        function MatrixFill(rows, columns : int64, x : T): matrix of T;
        var
          r : matrix of T;
          i, j : int64;
        begin
          Resize(address r, rows, columns);
          for i := 0 to rows - 1 do
            for j := 0 to columns - 1 do
              r[i, j] := x;
          MatrixFill := r
        end;
    """, "a matrix of equal elements"),
    ("Identity", "function", [("T", N)], False, """
        function Identity(n : int64): matrix of T;
        var
          r : matrix of T;
          i, j : int64;
        begin
          Resize(address r, n, n);
          for i := 0 to n - 1 do
            for j := 0 to n - 1 do
              if i = j then
                r[i, j] := 1 as T
              else
                r[i, j] := 0 as T;
          Identity := r
        end;
    """, "the identity matrix of order n"),
    ("Range", "function", [("T", N)], False, """
        function Range(start : T, count : int64, step : T): vector of T;
        var
          r : vector of T;
          x : T;
          i : int64;
        begin
          Resize(address r, count);
          x := start;
          for i := 0 to count - 1 do
          begin
            r[i] := x;
            x := x + step
          end;
          Range := r
        end;
    """, "count values from start in equal steps"),
    ("Row", "function", [("T", N)], False, """
        function Row(m : matrix of T, i : int64): vector of T;
        var
          r : vector of T;
          j : int64;
        begin
          Resize(address r, Columns(m));
          for j := 0 to Columns(m) - 1 do
            r[j] := m[i, j];
          Row := r
        end;
    """, "a copy of one row of a matrix"),
    ("Column", "function", [("T", N)], False, """
        function Column(m : matrix of T, j : int64): vector of T;
        var
          r : vector of T;
          i : int64;
        begin
          Resize(address r, Rows(m));
          for i := 0 to Rows(m) - 1 do
            r[i] := m[i, j];
          Column := r
        end;
    """, "a copy of one column of a matrix"),
    ("SubMatrix", "function", [("T", N)], False, """
        function SubMatrix(m : matrix of T, row, column, rows, columns : int64): matrix of T;
        var
          r : matrix of T;
          i, j : int64;
        begin
          Resize(address r, rows, columns);
          for i := 0 to rows - 1 do
            for j := 0 to columns - 1 do
              r[i, j] := m[row + i, column + j];
          SubMatrix := r
        end;
    """, "a copy of a rectangle of a matrix"),
    ("Window", "function", [("T", N)], False, """
        function Window(v : vector of T, start, count : int64): vector of T;
        var
          r : vector of T;
          i : int64;
        begin
          Resize(address r, count);
          for i := 0 to count - 1 do
            r[i] := v[start + i];
          Window := r
        end;
    """, "a copy of a run of elements of a vector"),
    ("RowView", "function", [("T", N)], False, """
        function RowView(m : matrix of T, i : int64): span of T;
        begin
          RowView := Span(m, i * Columns(m), Columns(m))
        end;
    """, "one row of a matrix, without copying"),
    ("WindowView", "function", [("T", N)], False, """
        function WindowView(v : vector of T, start, count : int64): span of T;
        begin
          WindowView := Span(v, start, count)
        end;
    """, "a run of elements of a vector, without copying"),
    _map1("TanhMap", "the hyperbolic tangent of every element", "Tanh(x)"),
    ("RowSoftmax", "function", [("T", NO)], False, """
        function RowSoftmax(m : matrix of T): matrix of T;
        var
          r : matrix of T;
          s : vector of T;
          i, j : int64;
        begin
          Resize(address r, Rows(m), Columns(m));
          for i := 0 to Rows(m) - 1 do
          begin
            s := Softmax(Row(m, i));
            for j := 0 to Columns(m) - 1 do
              r[i, j] := s[j]
          end;
          RowSoftmax := r
        end;
    """, "the softmax of every row of a matrix"),
    ("LayerNorm", "function", [("T", N)], False, """
        function LayerNorm(m : matrix of T, gain, bias : vector of T): matrix of T;
        var
          r : matrix of T;
          n, mean, variance, d, epsilon : T;
          i, j : int64;
        begin
          epsilon := 0.0000152587890625 as T;
          n := Columns(m) as T;
          Resize(address r, Rows(m), Columns(m));
          for i := 0 to Rows(m) - 1 do
          begin
            mean := 0 as T;
            for j := 0 to Columns(m) - 1 do
              mean := mean + m[i, j];
            mean := mean / n;
            variance := 0 as T;
            for j := 0 to Columns(m) - 1 do
            begin
              d := m[i, j] - mean;
              variance := variance + d * d
            end;
            variance := variance / n;
            for j := 0 to Columns(m) - 1 do
              r[i, j] := (m[i, j] - mean) / Sqrt(variance + epsilon) * gain[j] + bias[j]
          end;
          LayerNorm := r
        end;
    """, "every row of a matrix normalized to mean zero and variance one, then scaled and shifted"),
    ("CrossEntropy", "function", [("T", NO), ("K", I)], False, """
        function CrossEntropy(logits : matrix of T, targets : vector of K): T;
        var
          total, top, sum : T;
          i, j : int64;
        begin
          total := 0 as T;
          for i := 0 to Rows(logits) - 1 do
          begin
            top := logits[i, 0];
            for j := 1 to Columns(logits) - 1 do
              if logits[i, j] > top then
                top := logits[i, j];
            sum := 0 as T;
            for j := 0 to Columns(logits) - 1 do
              sum := sum + Exp(logits[i, j] - top);
            total := total + (Ln(sum) - (logits[i, targets[i] as int64] - top))
          end;
          CrossEntropy := total / (Rows(logits) as T)
        end;
    """, "the mean over the rows of logits of the cross-entropy loss of the softmax for a target class"),
    ("AdamStep", "function", [("T", N)], False, """
        procedure AdamStep(weights : pointer array[wlo..whi : int64] of T, const gradients : array[glo..ghi : int64] of T,
                           first : pointer array[flo..fhi : int64] of T, second : pointer array[slo..shi : int64] of T,
                           step : int64, rate, beta1, beta2, epsilon : T);
        var
          i, n : int64;
          g, m, v : T;
        begin
          n := whi - wlo;
          if ghi - glo < n then n := ghi - glo;
          if fhi - flo < n then n := fhi - flo;
          if shi - slo < n then n := shi - slo;
          for i := 0 to n do
          begin
            g := gradients[glo + i];
            first[flo + i] := beta1 * first[flo + i] + ((1 as T) - beta1) * g;
            second[slo + i] := beta2 * second[slo + i] + ((1 as T) - beta2) * g * g;
            m := first[flo + i] / ((1 as T) - PowInt(beta1, step));
            v := second[slo + i] / ((1 as T) - PowInt(beta2, step));
            weights[wlo + i] := weights[wlo + i] - rate * m / (Sqrt(v) + epsilon)
          end
        end;
    """, "one step of the Adam optimizer, updating the weights and both moments in place over as many elements as the shortest holds"),
    ("OneHot", "function", [("T", N)], False, """
        function OneHot(index, count : int64): vector of T;
        var
          r : vector of T;
          i : int64;
        begin
          Resize(address r, count);
          for i := 0 to count - 1 do
            r[i] := 0 as T;
          r[index] := 1 as T;
          OneHot := r
        end;
    """, "a vector of zeros with a one at an index"),
    ("CausalMask", "function", [("T", N)], False, """
        function CausalMask(n : int64, blocked : T): matrix of T;
        var
          r : matrix of T;
          i, j : int64;
        begin
          Resize(address r, n, n);
          for i := 0 to n - 1 do
            for j := 0 to n - 1 do
              if j > i then
                r[i, j] := blocked
              else
                r[i, j] := 0 as T;
          CausalMask := r
        end;
    """, "a square mask that blocks every position after the diagonal"),
    ("PickByWeight", "function", [("T", NO)], False, """
        function PickByWeight(weights : vector of T, point : T): int64;
        var
          total : T;
          i, pick : int64;
        begin
          total := 0 as T;
          pick := Length(weights) - 1;
          i := 0;
          while i < Length(weights) do
          begin
            total := total + weights[i];
            if point < total then
            begin
              pick := i;
              i := Length(weights)
            end
            else
              i := i + 1
          end;
          PickByWeight := pick
        end;
    """, "the index at which the running sum of weights passes a point"),
    _scalar("Relu", "the rectified linear unit", "Max(x, 0 as T)", NO),
    _scalar("Gelu", "the Gaussian error linear unit, by its tanh approximation",
            "(0.5 as T) * x * ((1 as T) + Tanh((0.7978845608028654 as T) * (x + (0.044715 as T) * x * x * x)))"),
    _scalar("Silu", "the sigmoid linear unit", "x / ((1 as T) + Exp(-x))", NNEG),
    _map1("ReluMap", "the rectified linear unit of every element", "Relu(x)", NO),
    _map1("GeluMap", "the Gaussian error linear unit of every element", "Gelu(x)"),
    _map1("SiluMap", "the sigmoid linear unit of every element", "Silu(x)", NNEG),
    ("RmsNorm", "function", [("T", N)], False, """
        function RmsNorm(m : matrix of T, gain : vector of T): matrix of T;
        var
          r : matrix of T;
          total, scale, epsilon : T;
          i, j : int64;
        begin
          epsilon := 0.0000152587890625 as T;
          Resize(address r, Rows(m), Columns(m));
          for i := 0 to Rows(m) - 1 do
          begin
            total := 0 as T;
            for j := 0 to Columns(m) - 1 do
              total := total + m[i, j] * m[i, j];
            scale := Sqrt(total / (Columns(m) as T) + epsilon);
            for j := 0 to Columns(m) - 1 do
              r[i, j] := m[i, j] / scale * gain[j]
          end;
          RmsNorm := r
        end;
    """, "every row of a matrix divided by its root mean square, then scaled"),
    _pairwise("Dropout", "a vector times its dropout mask, which zeroes the dropped elements and scales the rest up",
              "a[i] * b[i]"),
    ("MseLoss", "function", [("T", N)], False, """
        function MseLoss(predicted, target : vector of T): T;
        begin
          MseLoss := DistanceSquared(predicted, target) / (Length(predicted) as T)
        end;
    """, "the mean squared error of a prediction"),
    ("SgdStep", "function", [("T", N)], False, """
        procedure SgdStep(weights : pointer array[wlo..whi : int64] of T, const gradients : array[glo..ghi : int64] of T,
                          velocity : pointer array[vlo..vhi : int64] of T, rate, momentum : T);
        var
          i, n : int64;
        begin
          n := whi - wlo;
          if ghi - glo < n then n := ghi - glo;
          if vhi - vlo < n then n := vhi - vlo;
          for i := 0 to n do
          begin
            velocity[vlo + i] := momentum * velocity[vlo + i] + gradients[glo + i];
            weights[wlo + i] := weights[wlo + i] - rate * velocity[vlo + i]
          end
        end;
    """, "one step of gradient descent with momentum, updating the weights and the velocity in place over as many elements as the shortest holds"),
    ("AdamWStep", "function", [("T", N)], False, """
        procedure AdamWStep(weights : pointer array[wlo..whi : int64] of T, const gradients : array[glo..ghi : int64] of T,
                            first : pointer array[flo..fhi : int64] of T, second : pointer array[slo..shi : int64] of T,
                            step : int64, rate, beta1, beta2, epsilon, decay : T);
        var
          i, n : int64;
        begin
          n := whi - wlo;
          if ghi - glo < n then n := ghi - glo;
          if fhi - flo < n then n := fhi - flo;
          if shi - slo < n then n := shi - slo;
          for i := wlo to wlo + n do
            weights[i] := weights[i] - rate * decay * weights[i];
          AdamStep(weights, gradients, first, second, step, rate, beta1, beta2, epsilon)
        end;
    """, "one step of the Adam optimizer with decoupled weight decay, updating in place over as many elements as the shortest holds"),
    ("ClipGradNorm", "function", [("T", NO)], False, """
        function ClipGradNorm(gradients : pointer array[lo..hi : int64] of T, limit : T): T;
        var
          total, n, scale : T;
          i : int64;
        begin
          total := 0 as T;
          for i := lo to hi do
            total := total + gradients[i] * gradients[i];
          n := Sqrt(total);
          if n > limit then
          begin
            scale := limit / n;
            for i := lo to hi do
              gradients[i] := gradients[i] * scale
          end;
          ClipGradNorm := n
        end;
    """, "scales gradients in place down to a greatest norm and answers their norm before"),
    ("CosineSchedule", "function", [("T", N)], False, """
        function CosineSchedule(step, total : int64, peak, floor : T): T;
        var
          progress : float64;
        begin
          progress := (step as float64) / (total as float64);
          if progress > 1 then
            progress := 1;
          CosineSchedule := floor + (peak - floor) * ((0.5 * (1 + cstd.Cos(Pi * progress))) as T)
        end;
    """, "a learning rate that falls from a peak to a floor along half a cosine"),
]

NET = [
    ("WriteValue", "function", [("T", I)], False, """
        procedure WriteValue(c : pointer Connection, x : T) fails OsError;
        var
          text : string;
          header : Bytes;
          n : int64;
        begin
          text := strings.Str(x as int64);
          n := utf.Utf8Length(text);
          Append(address header, FrameVersion);
          Append(address header, FrameValue);
          Append(address header, ((n shr 24) and 255) as uint8);
          Append(address header, ((n shr 16) and 255) as uint8);
          Append(address header, ((n shr 8) and 255) as uint8);
          Append(address header, (n and 255) as uint8);
          WriteBytes(c, header) on fail leave;
          WriteText(c, text) on fail leave
        end;
    """, "writes the text of a value as one frame"),
    ("ReadInto", "function", [("T", N)], False, """
        function ReadInto(c : pointer Connection, target : pointer T): bool fails OsError;
        var
          header, body : Bytes;
          n, i, number : int64;
          ok : bool;
        begin
          ok := False;
          header := ReadFully(c, 6) on fail leave;
          if (Length(header) = 6) and (header[0] = FrameVersion) and (header[1] = FrameValue) then
          begin
            n := 0;
            for i := 2 to 5 do
              n := (n shl 8) or (header[i] as int64);
            body := ReadFully(c, n) on fail leave;
            ok := (Length(body) = n) and strings.Val(utf.DecodeUtf8Lossy(body), address number);
            if ok then
              value target := number as T
          end;
          ReadInto := ok
        end;
    """, "reads one value frame as a number into a variable; false at the end of the stream"),
]

RANDOM = [
    ("Shuffle", "function", [("T", P)], False, """
        procedure Shuffle(rng : pointer Rng, items : pointer array[lo..hi : int64] of T);
        var
          i, j : int64;
          x : T;
        begin
          for i := hi - lo downto 1 do
          begin
            j := RangeInt(rng, 0, i);
            x := items[lo + i];
            items[lo + i] := items[lo + j];
            items[lo + j] := x
          end
        end;
    """, "puts the elements of an array in random order"),
    ("DropoutMask", "function", [("T", N)], False, """
        function DropoutMask(rng : pointer Rng, n : int64, rate : T): vector of T;
        var
          r : vector of T;
          keep : T;
          i : int64;
        begin
          keep := 1 as T;
          keep := keep / ((1 as T) - rate);
          Resize(address r, n);
          for i := 0 to n - 1 do
            if Float(rng) < (rate as float64) then
              r[i] := 0 as T
            else
              r[i] := keep;
          DropoutMask := r
        end;
    """, "a dropout mask that drops each position with a probability and scales the kept ones by 1/(1 - rate)"),
    ("XavierInit", "function", [("T", N)], False, """
        function XavierInit(rng : pointer Rng, rows, columns : int64): matrix of T;
        var
          r : matrix of T;
          limit : float64;
          i, j : int64;
        begin
          limit := cstd.Sqrt(6.0 / ((rows + columns) as float64));
          Resize(address r, rows, columns);
          for i := 0 to rows - 1 do
            for j := 0 to columns - 1 do
              r[i, j] := ((2.0 * Float(rng) - 1.0) * limit) as T;
          XavierInit := r
        end;
    """, "a matrix of weights drawn uniformly within the Xavier limit"),
    ("HeInit", "function", [("T", N)], False, """
        function HeInit(rng : pointer Rng, rows, columns : int64): matrix of T;
        var
          r : matrix of T;
          limit : float64;
          i, j : int64;
        begin
          limit := cstd.Sqrt(6.0 / (columns as float64));
          Resize(address r, rows, columns);
          for i := 0 to rows - 1 do
            for j := 0 to columns - 1 do
              r[i, j] := ((2.0 * Float(rng) - 1.0) * limit) as T;
          HeInit := r
        end;
    """, "a matrix of weights drawn uniformly within the He limit"),
]

REGEX = [
    ("SortSiftDown", "function", [("T", O)], True, """
        procedure SortSiftDown(items : pointer array[lo..hi : int64] of T, root : int64, count : int64);
        var
          parent, child : int64;
          x : T;
        begin
          parent := root;
          child := 2 * parent + 1;
          while (child < count) and (lo + child <= hi) do
          begin
            if (child + 1 < count) and (items[lo + child] < items[lo + child + 1]) then
              child := child + 1;
            if items[lo + parent] < items[lo + child] then
            begin
              x := items[lo + parent];
              items[lo + parent] := items[lo + child];
              items[lo + child] := x;
              parent := child;
              child := 2 * parent + 1
            end
            else
              child := count
          end
        end;
    """, "moves an element down a heap until its children are not greater"),
]

STREAMS = [
    ("Take", "function", [("T", P)], False, """
        generator Take(source : stream of T, n : int64): stream of T;
        var
          k : int64;
          x : T;
        begin
          k := 0;
          for x in source do
          begin
            leave when k >= n;
            emit x;
            k := k + 1
          end
        end;
    """, "the first n elements of a stream"),
    ("Skip", "function", [("T", P)], False, """
        generator Skip(source : stream of T, n : int64): stream of T;
        var
          k : int64;
          x : T;
        begin
          k := 0;
          for x in source do
          begin
            if k >= n then
              emit x;
            k := k + 1
          end
        end;
    """, "a stream without its first n elements"),
    ("Chain", "function", [("T", P)], False, """
        generator Chain(first, second : stream of T): stream of T;
        var
          x, y : T;
        begin
          for x in first do
            emit x;
          for y in second do
            emit y
        end;
    """, "the elements of one stream followed by those of another"),
]

BY_LIBRARY = {
    "arrays": ARRAYS, "files": FILES, "maps": MAPS, "math": MATH, "net": NET, "random": RANDOM,
    "regex": REGEX, "streams": STREAMS,
}
