// A pointer offset is one add of a byte count. Task spawning and generator opening call the
// runtime library with the body's address, the argument block and a frame pointer through which the
// body reaches its lexical parent's variables: the starting activation's own, or for a generator
// opened below its parent, the parent's frame reached through the static links.
#include "holvet/emitter/backend/aarch64/operations.h"
#include "ostel/platform/runtime.h"

namespace holvet::emitter::backend::aarch64 {

using ostel::platform::RuntimeFunction;

void lowerPointerOffset(OperationContext& context, const TypeDescriptor* pointerType, const TypeDescriptor* offsetType,
                        const std::string& pointer, const std::string& offset, const std::string& result,
                        const Labels& labels, std::int64_t index) {
  const Home p = context.ResolveTemporaryHome(pointer);
  const Home o = context.ResolveTemporaryHome(offset);
  const Home r = context.ResolveTemporaryHome(result);
  const std::int64_t bytes = pointerType ? pointerType->Size() : 0;
  if ((bytes != 1 && bytes != 2 && bytes != 4 && bytes != 8) || !offsetType || offsetType->Size() != bytes) {
    context.FailDataTypeNotSupportedForArithmeticOperation(pointerType);
  }
  boundaryEmitter e = operationEmitter(context, labels, "pointerOffset", index);
  auto [a, b] = acquireScratchPair(context, 64, RegisterClass::GeneralPurpose);
  const TypeDescriptor* offsetScalar = ScalarPrimitive(offsetType);
  if (!emitLoadScalarAsTransportFromHome(e, pointerType, pointerType, a, p) || !offsetScalar ||
      !emitLoadScalarAsTransportFromHome(e, offsetScalar, offsetScalar, b, o)) {
    context.FailDataTypeNotSupportedForArithmeticOperation(pointerType);
  }
  const std::int64_t bits = bytes == 8 ? 64 : 32;
  e.Append(Op::Add, {RegOp(registerWithSize(a, bits)), RegOp(registerWithSize(a, bits)), RegOp(registerWithSize(b, bits))});
  if (!emitStoreScalarToHome(e, pointerType, a, r)) context.FailDataTypeNotSupportedForArithmeticOperation(pointerType);
}

void lowerTaskSchedule(OperationContext& context, const std::string& body, const std::string& argumentBlock,
                       const std::string& scope, const Labels& labels, std::int64_t index) {
  boundaryEmitter e = operationEmitter(context, labels, "taskSchedule", index);
  emitLabelAddressLoad(e, AReg::X0, body);
  loadTemporaryWord(context, e, AReg::X1, argumentBlock);
  loadTemporaryWord(context, e, AReg::X2, scope);
  e.Append(Op::Mov, {RegOp(AReg::X3), RegOp(AReg::X29)});
  e.Append(Op::Bl, {LabelOp(RuntimeRoutine(RuntimeFunction::TaskSpawn))});
}

void lowerGeneratorOpen(OperationContext& context, const std::string& body, const std::string& argumentBlock,
                        const qi::Address* result, const Labels& labels, std::int64_t index) {
  boundaryEmitter e = operationEmitter(context, labels, "generatorOpen", index);
  // The body takes the frame handed over as its static link: its lexical parent's, which an opener
  // nested deeper reaches through its own links. The walk starts from x29, leaves its frame in x0
  // and changes x0 … x2 alone, none of which holds a value here, so it goes first.
  const std::int32_t links = context.GeneratorFrameLinks(body);
  if (links > 0) {
    e.Append(Op::Mov, {RegOp(AReg::W0), ImmOp(links)});
    e.Append(Op::Bl, {LabelOp(RuntimeRoutine(RuntimeFunction::FollowStaticLink))});
    e.Append(Op::Mov, {RegOp(AReg::X2), RegOp(AReg::X0)});
  }
  emitLabelAddressLoad(e, AReg::X0, body);
  loadTemporaryWord(context, e, AReg::X1, argumentBlock);
  if (links == 0) e.Append(Op::Mov, {RegOp(AReg::X2), RegOp(AReg::X29)});
  e.Append(Op::Bl, {LabelOp(RuntimeRoutine(RuntimeFunction::GeneratorOpen))});
  if (result && !result->IsEmpty()) {
    const Home home = context.ResolveOperandHome(*result);
    if (!emitStoreIntegerChunkToHome(e, 8, AReg::X0, home)) requireStackHome(home);
  }
}

}  // namespace holvet::emitter::backend::aarch64
