// Named storage run under the emulator: functions called from C store values through pointers,
// field paths, element indexes at several lower bounds, static links, a static variable and frame
// offsets beyond the immediates, and read back what they wrote; the access guards fire.
#include "holvet/emitter/backend/aarch64/test_util.h"
#include "holvet/emitter/backend/testing/value_rows.h"

namespace holvet::emitter::backend::aarch64 {
namespace {

using testing::M;
using testing::R;
using testing::Raw;

// Puts storage lowering between a hand-built entry and exit, so C code can call the result. Define
// wraps each body in a prologue, argument stores, a result load and an epilogue; the test then
// hands all the functions to the emulator together with a C driver that checks memory from
// outside.
class StorageRunTest : public SelectorTest {
 protected:
  void SetUp() override {
    if (!testing::ToolsFound()) GTEST_SKIP() << "no cross tools";
  }

  // A C-callable function whose arguments x0, x1 and x2 go to the homes given; the body's result
  // comes back from the home `result` (none for none). Its guard stubs follow it.
  void Define(FakeContext& c, const std::string& name, const std::vector<std::pair<const TypeDescriptor*, Home>>& args,
              const std::function<void()>& body, const TypeDescriptor* resultType = nullptr, Home result = {},
              std::int64_t frame = 96) {
    DeclareFunction(c, name, Function({}, Type("int64")));
    // The frame must reach below the lowest home in use: the default 96 bytes cover slots down to
    // -48, while a function with homes at -6000 has to pass a larger size.
    Frame(c, name, frame, 16);
    c.SetCurrentFunction(name);
    // The prologue comes before the argument stores because the slot homes lie in the frame it
    // sets up.
    frames->Prologue(c, 1, {name}, name, false, 0);
    {
      boundaryEmitter e(c.Unit(), &c, {}, nullptr, 0);
      // The array bounds the argument list: a fourth entry in args would read past it.
      const AReg registers[] = {AReg::X0, AReg::X1, AReg::X2};
      for (std::size_t i = 0; i < args.size(); ++i) {
        // ASSERT_TRUE returns from the enclosing function on failure, which is why Define returns
        // void.
        ASSERT_TRUE(emitStoreScalarToHome(e, args[i].first, registers[i], args[i].second));
      }
    }
    // The body runs before Define returns, so the lambdas passed in may capture loop variables by
    // reference.
    body();
    if (resultType) {
      boundaryEmitter e(c.Unit(), &c, {}, nullptr, 0);
      // Both types are resultType, and x0 is where a C caller looks for the value.
      ASSERT_TRUE(emitLoadScalarAsTransportFromHome(e, resultType, resultType, AReg::X0, result));
    }
    frames->Epilogue(c, {}, name, "", 1);
    // Places the stubs for the guards this body queued, after the epilogue, so normal flow returns
    // before reaching them.
    failures->InsertPendingGuardStubs(c);
  }

  // Declared first because frames and storage take its raw pointer; members are destroyed in
  // reverse order, so it outlives both.
  std::unique_ptr<backend::Transport> transport = NewTransport(registry.get());
  std::unique_ptr<FunctionLowering> frames = NewFunctionLowering(transport.get(), registry.get());
  std::unique_ptr<StorageLowering> storage = NewStorageLowering(transport.get());
  std::unique_ptr<RuntimeFailureLowering> failures = NewRuntimeFailureLowering();
};

TEST_F(StorageRunTest, StoresAndLoadsReadBackWhatTheyWrote) {
  const TypeDescriptor* i64 = Type("int64");
  const TypeDescriptor* i32 = Type("int32");
  // With natural alignment the fields fall at offsets 0, 8 and 12, matching struct fields in the
  // driver.
  const TypeDescriptor* record = Record({i64, Type("int8"), i32});
  const auto* fields = ts::AsInterface<ts::StructureTypeDescriptor>(record);
  const TypeDescriptor* inner = Record({i32, Type("int16")});
  const auto* innerFields = ts::AsInterface<ts::StructureTypeDescriptor>(inner);
  const TypeDescriptor* outer = Record({i64, Pointer(inner)});
  const auto* outerFields = ts::AsInterface<ts::StructureTypeDescriptor>(outer);
  (void)record->Size();
  (void)inner->Size();
  (void)outer->Size();
  // A bound of 0 needs no subtraction, -3 turns it into an addition, and 2^40 is too wide for an
  // add or subtract immediate.
  const std::vector<std::int64_t> bounds = {0, 1, -3, std::int64_t{1} << 40};
  testing::ContextOptions options;
  // x14 stays out of the pool because it holds the index in two of the put and get pairs; a
  // scratch taken from there would overwrite it.
  options.ScratchPool = {"x9", "x10", "x11", "x12", "x13"};
  for (std::size_t k = 0; k < bounds.size(); ++k) {
    options.GlobalNames.push_back("put" + std::to_string(k));
    options.GlobalNames.push_back("get" + std::to_string(k));
  }
  for (const char* name : {"set_fields", "get_field", "get_chain", "linked", "set_static", "get_static", "big"}) {
    options.GlobalNames.emplace_back(name);
  }
  testing::Builder build = [&](FakeContext& c) {
    // The use-after-dispose guard is emitted only under the checked heap, and the driver expects
    // it to fire.
    c.Checked = true;
    // The eight zero-filled bytes behind the home of st; set_static and get_static meet only
    // through this label.
    c.Unit().AppendReadOnlyDataItem(elf::ReadOnlyDataKind::ReadOnlyZeroFill, false, {"counter"},
                                    elf::Value(std::uint64_t{8}));
    // Homes are set once for the whole unit, but each function has its own frame, so several names
    // can share an offset.
    c.SetVariableHome("p", Slot(-24));
    c.SetVariableHome("st", [] {
      Home h;
      h.Kind = HomeKind::StaticLabel;
      h.Label = "counter";
      return h;
    }());
    c.SetTemporaryHome("v", Slot(-40));
    c.SetTemporaryHome("r", Slot(-48));
    for (std::size_t k = 0; k < bounds.size(); ++k) {
      const TypeDescriptor* array = ArrayOf(i64, bounds[k], 4);
      // The middle ones take a 32-bit index in a register home.
      const bool narrow = k == 1 || k == 2;
      const TypeDescriptor* indexType = narrow ? i32 : i64;
      const Home index = narrow ? InRegister("x14") : Slot(-32);
      c.SetTemporaryHome("i" + std::to_string(k), index);
      // Indirect makes p a pointer to the array rather than the array itself, so the element
      // address starts from the value in slot -24.
      auto element = [&] {
        return VariableAddress("p", Pointer(array), qi::MemoryModifier::Indirect,
                        qi::NewArrayElementProjection(i64, bounds[k]));
      };
      const std::string i = "i" + std::to_string(k);
      // The element offset is (index - bound) * 8: put1(a, 4, 8) writes at 24, which is a[3], and
      // put2(a, -3, 9) writes at 0.
      Define(c, "put" + std::to_string(k), {{i64, Slot(-24)}, {indexType, index}, {i64, Slot(-40)}},
             [&] { storage->StoreNamedStorage(c, "v", element(), i, indexType, {}, 1); });
      Define(c, "get" + std::to_string(k), {{i64, Slot(-24)}, {indexType, index}},
             [&] { storage->LoadNamedStorage(c, element(), "r", i, indexType, {}, 2); }, i64, Slot(-48));
    }
    auto field = [&](std::size_t i) {
      return VariableAddress("p", Pointer(record), qi::MemoryModifier::Indirect,
                      qi::NewFieldPathProjection({fields->Fields()[i]}));
    };
    c.SetTemporaryHome("b", Slot(-32));
    // Stores of one and four bytes sit next to each other here; the driver checks that f.a keeps
    // its 1, so a store that is too wide or misplaced shows up.
    Define(c, "set_fields", {{i64, Slot(-24)}, {Type("int8"), Slot(-32)}, {i32, Slot(-40)}}, [&] {
      storage->StoreNamedStorage(c, "b", field(1), "", nullptr, {}, 3);
      storage->StoreNamedStorage(c, "v", field(2), "", nullptr, {}, 4);
    });
    Define(c, "get_field", {{i64, Slot(-24)}}, [&] { storage->LoadNamedStorage(c, field(2), "r", "", nullptr, {}, 5); },
           i32, Slot(-48));
    // p^.f1^.f1: a dereference inside the path.
    Define(c, "get_chain", {{i64, Slot(-24)}}, [&] {
      // Loads the pointer at offset 8 of outer, then the int16 at offset 4 of inner. The inner
      // pointer needs its own nil guard: the driver clears out.p while p itself stays valid.
      storage->LoadNamedStorage(c, VariableAddress("p", Pointer(outer), qi::MemoryModifier::Indirect,
                                            qi::NewFieldPathProjection({outerFields->Fields()[1],
                                                                        innerFields->Fields()[1]})),
                                "r", "", nullptr, {}, 6);
    }, Type("int16"), Slot(-48));
    // linked(frame, value): the frame given stands in for the enclosing activation; a variable three
    // levels up is read and one a level up written.
    c.SetVariableHome("far", Slot(-16));
    // Same offset as far; only the depth given in the address tells the two apart.
    c.SetVariableHome("up", Slot(-16));
    c.SetTemporaryHome("v2", Slot(-32));
    // The first argument goes to slot -8, where the static-link walk begins, replacing the link
    // for this activation.
    Define(c, "linked", {{i64, Slot(-8)}, {i64, Slot(-32)}}, [&] {
      // Depth 3 follows the links from frame1 to frame2 to frame3, then reads 16 bytes below
      // &frame3[3], which is frame3[1], or 41.
      storage->LoadNamedStorage(c, VariableAddress("far", i64, qi::MemoryModifier::Value, std::nullopt, 3), "r", "", nullptr,
                                {}, 7);
      // Depth 1 takes only the first link: 16 bytes below &frame1[2] is frame1[0], where the
      // driver finds 99.
      storage->StoreNamedStorage(c, "v2", VariableAddress("up", i64, qi::MemoryModifier::Value, std::nullopt, 1), "", nullptr,
                                 {}, 8);
    }, i64, Slot(-48));
    Define(c, "set_static", {{i64, Slot(-40)}},
           [&] { storage->StoreNamedStorage(c, "v", VariableAddress("st", i64), "", nullptr, {}, 9); });
    Define(c, "get_static", {}, [&] { storage->LoadNamedStorage(c, VariableAddress("st", i64), "r", "", nullptr, {}, 10); },
           i64, Slot(-48));
    // big(i, v): a local array of int16 with lower bound 1 and every home beyond 4095 bytes.
    const TypeDescriptor* shorts = ArrayOf(Type("int16"), 1, 10);
    // Offsets this large fit neither the signed 9-bit load and store form nor a 12-bit subtract,
    // so the address has to be built in a register.
    c.SetVariableHome("a", Slot(-6000));
    c.SetVariableHome("s", Slot(-5000));
    c.SetTemporaryHome("bi", Slot(-4600));
    c.SetTemporaryHome("bv", Slot(-4700));
    c.SetTemporaryHome("br", Slot(-4800));
    Define(c, "big", {{i64, Slot(-4600)}, {Type("int16"), Slot(-4700)}}, [&] {
      // No pointer is involved: the element lies in the frame itself, and index 10 with bound 1 is
      // (10 - 1) * 2 = 18 bytes into the array.
      storage->StoreNamedStorage(c, "bv", VariableAddress("a", shorts), "bi", i64, {}, 11);
      storage->StoreNamedStorage(c, "bv", VariableAddress("s", Type("int16")), "", nullptr, {}, 12);
      storage->LoadNamedStorage(c, VariableAddress("a", shorts), "br", "bi", i64, {}, 13);
    }, Type("int16"), Slot(-4800), 8192);
    // Runs once, after the last function, whereas the guard stubs are placed by each Define.
    failures->InsertReasonTrampolines(c);
  };
  // The prototypes must match the Define calls by hand. put1 and put2 take int32_t, whose upper
  // register half a C caller may leave undefined, so the lowering has to extend it. In the guard
  // checks, &cell[2] puts the header word at cell[0], 16 bytes below, and the null pointer must be
  // caught before that word is read.
  const std::string driver = std::string(backend::testing::kChildPrelude) + R"(
void put0(int64_t *p, int64_t i, int64_t v); int64_t get0(int64_t *p, int64_t i);
void put1(int64_t *p, int32_t i, int64_t v); int64_t get1(int64_t *p, int32_t i);
void put2(int64_t *p, int32_t i, int64_t v); int64_t get2(int64_t *p, int32_t i);
void put3(int64_t *p, int64_t i, int64_t v); int64_t get3(int64_t *p, int64_t i);
struct fields { int64_t a; int8_t b; int32_t c; };
void set_fields(struct fields *p, int8_t b, int32_t c);
int32_t get_field(struct fields *p);
struct inner { int32_t a; int16_t b; };
struct outer { int64_t a; struct inner *p; };
int16_t get_chain(struct outer *p);
int64_t linked(void *frame, int64_t value);
void set_static(int64_t v); int64_t get_static(void);
int16_t big(int64_t i, int16_t v);
int main(void) {
  int64_t before = 11, a[4] = {0}, after = 22;
  put0(a, 0, 5); put0(a, 3, 6); CHECK(a[0] == 5 && a[3] == 6 && get0(a, 3) == 6);
  put1(a, 1, 7); put1(a, 4, 8); CHECK(a[0] == 7 && a[3] == 8 && get1(a, 1) == 7);
  put2(a, -3, 9); put2(a, 0, -10); CHECK(a[0] == 9 && a[3] == -10 && get2(a, 0) == -10);
  /* A negative 32-bit index is extended: element -1 of bound 1 lies two below a[0]. */
  int64_t wide[6] = {0};
  put1(wide + 2, -1, 77); CHECK(wide[0] == 77 && get1(wide + 2, -1) == 77);
  const int64_t far = INT64_C(1) << 40;
  put3(a, far, 12); put3(a, far + 2, 13); CHECK(a[0] == 12 && a[2] == 13 && get3(a, far + 2) == 13);
  CHECK(before == 11 && after == 22);
  struct fields f = {1, 2, 3};
  set_fields(&f, -4, 100000);
  CHECK(f.a == 1 && f.b == -4 && f.c == 100000 && get_field(&f) == 100000);
  struct inner in = {5, -300};
  struct outer out = {9, &in};
  CHECK(get_chain(&out) == -300);
  out.p = 0;
  CHECK(FAILS_WITH("nil_dereference", get_chain(&out)));
  /* A cell whose header word holds the marker counts as disposed. */
  int64_t cell[4] = {0, 0, 17, 0};
  CHECK(get0(&cell[2], 0) == 17);
  cell[0] = INT64_C(0x566F726E44656164);
  CHECK(FAILS_WITH("use_after_dispose", get0(&cell[2], 0)));
  CHECK(FAILS_WITH("nil_dereference", get0(0, 0)));
  /* frame1 is the enclosing frame (its static link at -8), frame2 and frame3 the ones above. */
  int64_t frame1[4] = {0}, frame2[4] = {0}, frame3[4] = {0};
  frame3[1] = 41;
  frame2[2] = (int64_t)&frame3[3];
  frame1[1] = (int64_t)&frame2[3];
  CHECK(linked(&frame1[2], 99) == 41);
  CHECK(frame1[0] == 99 && frame3[1] == 41 && frame2[1] == 0);
  set_static(-123456789);
  CHECK(get_static() == -123456789);
  CHECK(big(1, -5) == -5 && big(10, 32767) == 32767);
  return 0;
}
)";
  EXPECT_RAN(testing::Run(*registry, options, build, driver));
}

}  // namespace
}  // namespace holvet::emitter::backend::aarch64
