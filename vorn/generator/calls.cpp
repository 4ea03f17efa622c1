// Calls of functions and procedures: the arguments, one argument instruction each, the call and
// the receipt of the result. A generator call used as a value opens an instance, and a math
// routine on device operands calls its device routine; the special roads not lowered yet (copies
// of heap-carrying arguments) stop.
#include "ostel/platform/platform.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/intrinsic.h"
#include "ostel/typesystem/storage.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/tape.h"
#include "vorn/generator/regions.h"
#include "vorn/generator/symbols.h"

namespace vorn::generator {

using ostel::typesystem::DataTypeKind;
using ostel::typesystem::DataTypeOrigin;
using ostel::typesystem::FunctionTypeDescriptor;
using ostel::typesystem::IntrinsicKind;
using ostel::typesystem::TypeDescriptor;

namespace {

// The passing mode the symbol of the parameter at the position records; none without such a
// parameter or symbol.
const ast::ParameterPassingMode* recordedPassingMode(const std::vector<ast::ParameterDeclaration*>& parameters,
                                                     std::int64_t position) {
  if (position < 0 || position >= static_cast<std::int64_t>(parameters.size())) return nullptr;
  const auto& symbol = parameters[static_cast<std::size_t>(position)]->Symbol();
  return symbol ? &symbol->Content().PassingMode : nullptr;
}

}  // namespace

ast::ParameterPassingMode calleeParameterPassingMode(ast::Declaration* declaration, const FunctionTypeDescriptor* type,
                                                     std::int64_t position) {
  if (const ast::FunctionDeclaration* function = ast::AsFunctionDeclaration(declaration)) {
    // A function declared in the source, the callee nearly always, is its own origin: its final
    // record's list is read in place, without the casts through the declaration hierarchy and the
    // copy a signature's list is handed out as.
    if (const ast::ParameterPassingMode* mode = recordedPassingMode(function->Parameters_, position)) return *mode;
  } else {
    // A declaration seen through a view carries its parameters' symbols on its origin.
    for (auto* view = ast::AsDeclarationView(declaration); view != nullptr && view->Origin() != nullptr;
         view = ast::AsDeclarationView(declaration)) {
      declaration = view->Origin();
    }
    if (const auto* signature = dynamic_cast<ast::SignatureDeclaration*>(declaration)) {
      const std::vector<ast::ParameterDeclaration*> parameters = signature->Parameters();
      if (const ast::ParameterPassingMode* mode = recordedPassingMode(parameters, position)) return *mode;
    }
  }
  if (type != nullptr && position >= 0 && position < static_cast<std::int64_t>(type->Parameters().size())) {
    return type->Parameters()[static_cast<std::size_t>(position)]->Mode;
  }
  return ast::ParameterPassingMode::ByValue;
}

namespace {

bool isTypeName(const ast::Expression* argument) {
  const auto* use = asIdentifierUse(argument);
  return use != nullptr && use->IdentifierKind() == ast::IdentifierKind::DataType;
}

bool isNamedValue(const ast::Expression* argument) {
  const auto* use = asIdentifierUse(argument);
  return use != nullptr && Any(use->IdentifierKind() & (ast::IdentifierKind::Constant | ast::IdentifierKind::Parameter |
                                                        ast::IdentifierKind::Variable));
}

bool isStringLiteral(const ast::Expression* argument) {
  const auto* literal = asLiteralUse(argument);
  return literal != nullptr && literal->DataType() != nullptr && literal->DataType()->IsBuiltInString() &&
         literal->DataType()->Kind() == DataTypeKind::String;
}

bool isStringBuffer(const ast::Expression* argument) {
  return argument->DataType() != nullptr && argument->DataType()->Kind() == DataTypeKind::StringBuffer;
}

bool isTrackedVariableOperand(const ast::Expression* argument) {
  const auto* use = asIdentifierUse(argument);
  return use != nullptr && use->IdentifierKind() == ast::IdentifierKind::Variable && use->DataType() != nullptr &&
         use->DataType()->Kind() == DataTypeKind::Tracked &&
         !Any(use->UsageMode() & (ast::UsageMode::Address | ast::UsageMode::Dereference));
}

// An intrinsic reads some of its arguments from the tree itself; their slots stay empty.
bool intrinsicReadsArgumentFromTree(IntrinsicKind kind, std::size_t position, const ast::Expression* argument) {
  switch (kind) {
    case IntrinsicKind::Assert:
    case IntrinsicKind::Panic:
      return isStringLiteral(argument);
    case IntrinsicKind::SizeOf:
      return isNamedValue(argument);
    case IntrinsicKind::Length:
    case IntrinsicKind::ToString:
      return isStringBuffer(argument);
    case IntrinsicKind::Span:
      return position == 0;
    default:
      return false;
  }
}

// The intrinsics whose kernels read a plain host tensor variable argument in its own place.
bool intrinsicReadsTensorInPlace(IntrinsicKind kind, std::size_t position) {
  switch (kind) {
    case IntrinsicKind::TensorTranspose:
      return position == 0;
    case IntrinsicKind::TensorSum:
    case IntrinsicKind::TensorWideningProduct:
    case IntrinsicKind::TensorConv2d:
    case IntrinsicKind::TensorMaxpool:
    case IntrinsicKind::TensorAvgpool:
    case IntrinsicKind::TensorBatchnorm:
    case IntrinsicKind::TensorChannelMean:
    case IntrinsicKind::TensorChannelVariance:
    case IntrinsicKind::TensorChannelScale:
      return true;
    default:
      return false;
  }
}

}  // namespace

void generator::lowerCall(ast::IdentifierUse* use) {
  if (use->DeviceVerbKind() != ast::DeviceVerbKind{}) {
    emitDeviceVerbCall(use);
    return;
  }
  ast::Block* block = blockOf(use);
  auto* callee = asSignatureDeclaration(use->Declaration());
  if (callee == nullptr) RaiseInternalError(kExpectedAbstractSyntaxSymbol, use->String());
  const qi::SymbolPtr& symbol = symbolOf(callee);
  const auto* type = asFunctionType(symbol->DataType());
  if (type == nullptr) RaiseInternalError(kUnexpectedSymbolEntryKind, symbol->DataType()->String());
  const IntrinsicKind intrinsic = type->IntrinsicKind();
  const bool checked = Any(options.Optimization & ostel::platform::Optimization::Checked);
  // An assertion compiled out evaluates nothing, not even its condition.
  if (intrinsic == IntrinsicKind::Assert && !checked) return;
  auto* function = ast::AsFunctionDeclaration(callee);
  if (function != nullptr && function->IsGeneratorDeclaration()) {
    lowerGeneratorCallValue(use);
    return;
  }
  // A task is scheduled with its arguments packed; the analyzer refuses any other call of one.
  if (function != nullptr && function->IsTaskDeclaration()) {
    RaiseInternalError(kUnexpectedSymbolEntryKind, "a call of the task " + use->IdentifierName());
  }
  const std::string calleeName = getIntermediateCodeNameFromAbstractSyntaxSymbol(callee->Symbol());
  if (function != nullptr && function->IsCallbackDeclaration()) {
    const qi::Address* pointer = newTemporary(block, pointerTo(type));
    storeExpressionResult(block, pointer);
    intermediateCode->AppendInstruction(qi::Operation::LoadFunctionAddress, labelLiteral(calleeName), nullptr, pointer,
                                        use->Index());
    return;
  }
  const auto& expressions = use->Arguments();
  if (const regexLiteralCall literal = regexLiteralRealizedCall(use); literal.recognized) {
    emitRegexLiteralCall(block, use, literal.verb, *literal.machine);
    return;
  }

  const auto& parameters = type->Parameters();
  std::vector<const qi::Address*> arguments;
  arguments.reserve(expressions.size());
  for (std::size_t i = 0; i < expressions.size(); ++i) {
    ast::Expression* argument = expressions[i];
    const TypeDescriptor* parameterType = i < parameters.size() ? parameters[i]->Type : nullptr;
    if (argument == nullptr || isTypeName(argument) ||
        (intrinsic != IntrinsicKind::None && intrinsicReadsArgumentFromTree(intrinsic, i, argument))) {
      arguments.push_back(nullptr);
      continue;
    }
    if (intrinsicReadsTensorInPlace(intrinsic, i)) {
      // A plain host tensor variable reaches the kernel as its own place, never copied.
      if (const qi::Address* place = tensorTransposeOperandPlace(argument)) {
        arguments.push_back(place);
        ++codeGeneration.TensorOperandCopiesElided;
        continue;
      }
    }
    if ((intrinsic == IntrinsicKind::TapeBackward || intrinsic == IntrinsicKind::TapeGradient) &&
        isTrackedVariableOperand(argument)) {
      arguments.push_back(nullptr);
      ++codeGeneration.TapeOperandEvaluationsSkipped;
      continue;
    }
    if (intrinsic == IntrinsicKind::None && i < parameters.size() &&
        calleeParameterPassingMode(callee, type, static_cast<std::int64_t>(i)) ==
            ast::ParameterPassingMode::ByConstantAddress) {
      arguments.push_back(constantAddressArgument(block, use, argument, parameterType, use->Index()));
      continue;
    }
    if (parameterType != nullptr && parameterType->Kind() == DataTypeKind::ConformantArray) {
      if (const qi::Address* view = conformantArgument(block, argument, parameterType, argument->Index())) {
        arguments.push_back(view);
        continue;
      }
    }
    argument->Accept(*this);
    arguments.push_back(loadExpressionResult());
    if (intrinsic == IntrinsicKind::None && parameterType != nullptr) {
      requireExplicitConversion(argument, arguments.back()->DataType, parameterType);
    }
  }

  if (intrinsic != IntrinsicKind::None) {
    emitIntrinsic(intrinsic, *this, block, use, type, arguments);
    return;
  }

  if (use->RecordedVerbTag() != 0) {
    tape::lowerRecordedVerbCall(*this, block, use, callee, symbol, type, calleeName, arguments);
    return;
  }
  emitOrdinaryCall(use, callee, symbol, type, calleeName, std::move(arguments));
}

void generator::VisitCallStatement(ast::CallStatement* node) {
  ast::Block* block = blockOf(node);
  const qi::Address* window = openResultWindow(node);
  const std::size_t depth = expressionDepth();
  node->Function()->Accept(*this);
  // An intrinsic's value that the statement drops; a device block nothing reads is released.
  if (expressionDepth() > depth) discardCallStatementValue(block, node->Function(), loadExpressionResult());
  if (node->Consumption() != ast::ConsumptionKind::ConsumptionNone) lowerConsumedCall(node);
  pendingFailureChannel = nullptr;
  if (window != nullptr) emitResultRegionRelease(block, window, node->Index());
}

void generator::requireExplicitConversion(const ast::Node* at, const TypeDescriptor* from,
                                          const TypeDescriptor* to) const {
  // Asked of nearly every operand, which nearly always has the very type wanted.
  if (from == to) return;
  if (from == nullptr || to == nullptr || from->Kind() != DataTypeKind::Primitive ||
      to->Kind() != DataTypeKind::Primitive || from->Equal(to)) {
    return;
  }
  stop(at, "implicit conversion from " + from->String() + " to " + to->String());
}

}  // namespace vorn::generator
