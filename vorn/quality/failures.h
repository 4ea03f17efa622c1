// The two gates' message tables, defined once: one row per code a gate raises, with its name and
// text. The tree gate reports under the analyzer component and the code gate under the
// intermediate component, so their codes share numbers with those packages' own tables while the
// texts differ: a finding's text always comes from these rows.
#pragma once

// clang-format off
#define VORN_QUALITY_TREE_FAILURES(X) \
  X(TreeGateInvalidState, 5190, "quality gate is in an invalid state and cannot continue validating") \
  X(ResolutionStateMissing, 5191, "declaration resolution state is missing for '%v' (%v)") \
  X(ResolutionStateNotResolved, 5192, "declaration resolution state is not resolved for '%v' (%v): %v") \
  X(TreeGateTraversalFailed, 5193, "quality gate validation traversal failed") \
  X(ConstantDeclarationMissingSymbol, 5194, "constant declaration missing symbol: %v") \
  X(ConstantDeclarationUnknownDataType, 5195, "constant declaration has unknown data type: %v") \
  X(ConstantDeclarationMissingValue, 5196, "constant declaration missing value: %v") \
  X(VariableDeclarationMissingSymbol, 5199, "variable declaration missing symbol: %v") \
  X(VariableDeclarationUnknownDataType, 5200, "variable declaration has unknown data type: %v") \
  X(SignatureDeclarationMissingSymbol, 5201, "signature declaration missing symbol: %v") \
  X(SignatureDeclarationUnknownDataType, 5202, "signature declaration has unknown data type: %v") \
  X(FunctionDeclarationMissingSymbol, 5203, "function declaration missing symbol: %v") \
  X(FunctionDeclarationUnknownDataType, 5204, "function declaration has unknown data type: %v") \
  X(FunctionDeclarationUnknownReturnType, 5205, "function declaration has unknown return type: %v") \
  X(FunctionDeclarationMissingBlock, 5206, "function declaration missing block: %v") \
  X(DataTypeDeclarationMissingSymbol, 5207, "data type declaration missing symbol: %v") \
  X(DataTypeDeclarationUnknownDataType, 5208, "data type declaration has unknown data type: %v") \
  X(DataTypeDeclarationUnknownDefinition, 5209, "data type declaration has unknown definition: %v") \
  X(LiteralUseUnknownDataType, 5210, "literal use has unknown data type: %v") \
  X(LiteralUseMissingValue, 5211, "literal use missing value: %v") \
  X(LiteralUseValueNotRepresentable, 5212, "literal use value is not representable for data type %v: %v") \
  X(IdentifierUseMissingDeclaration, 5213, "identifier use missing declaration: %v") \
  X(IdentifierUseUnknownDataType, 5214, "identifier use has unknown data type: %v") \
  X(IdentifierUseDeclarationMissingSymbol, 5215, "identifier use has declaration but declaration missing symbol: %v") \
  X(ArithmeticOperationOperandUnknownDataType, 5216, "arithmetic operation '%v' has %v operand with unknown data type") \
  X(ArithmeticOperationUnknownResultDataType, 5217, "arithmetic operation '%v' has unknown result data type") \
  X(UnaryArithmeticOperationOperandUnknownDataType, 5218, "unary arithmetic operation '%v' has operand with unknown data type") \
  X(UnaryArithmeticOperationUnknownResultDataType, 5219, "unary arithmetic operation '%v' has unknown result data type") \
  X(ComparisonOperationOperandUnknownDataType, 5220, "comparison operation '%v' has %v operand with unknown data type") \
  X(ComparisonOperationUnknownResultDataType, 5221, "comparison operation '%v' has unknown result data type") \
  X(LogicalOperationOperandUnknownDataType, 5222, "logical operation '%v' has %v operand with unknown data type") \
  X(LogicalOperationUnknownResultDataType, 5223, "logical operation '%v' has unknown result data type") \
  X(UnaryLogicalOperationOperandUnknownDataType, 5224, "unary logical operation '%v' has operand with unknown data type") \
  X(UnaryLogicalOperationUnknownResultDataType, 5225, "unary logical operation '%v' has unknown result data type") \
  X(MemoryOperationOperandUnknownDataType, 5226, "memory operation '%v' has operand with unknown data type") \
  X(MemoryOperationUnknownResultDataType, 5227, "memory operation '%v' has unknown result data type") \
  X(ConversionOperationOperandUnknownDataType, 5228, "conversion operation '%v' has %v operand with unknown data type") \
  X(ConversionOperationUnknownResultDataType, 5229, "conversion operation '%v' has unknown result data type") \
  X(AssignmentStatementIdentifierUnknownDataType, 5230, "assignment statement identifier '%v' has unknown data type") \
  X(AssignmentStatementExpressionUnknownDataType, 5231, "assignment statement expression has unknown data type") \
  X(CallStatementFunctionUnknownDataType, 5232, "call statement function '%v' has unknown data type") \
  X(IfStatementConditionUnknownDataType, 5233, "if statement condition has unknown data type") \
  X(WhileStatementConditionUnknownDataType, 5234, "while statement condition has unknown data type") \
  X(RepeatStatementConditionUnknownDataType, 5235, "repeat statement condition has unknown data type") \
  X(CaseStatementSelectorUnknownDataType, 5236, "case statement selector has unknown data type") \
  X(CaseElementLabelUnknownDataType, 5237, "case element label has unknown data type") \
  X(ImportDeclarationEmptyIdentifierName, 5238, "import declaration has empty identifier name: %v") \
  X(ImportDeclarationEmptyNamespaceName, 5239, "import declaration has empty namespace name: %v") \
  X(ImportDeclarationWildcardWithAlias, 5240, "import declaration with wildcard identifier name cannot have an alias name: %v") \
  X(ImportDeclarationHasSymbol, 5241, "import declaration has symbol: %v") \
  X(ImportDeclarationHasChildNodes, 5242, "import declaration has child nodes: %v") \
  X(ImportDeclarationMissingCurrentBlock, 5243, "import declaration missing current block: %v") \
  X(ImportDeclarationHasDataType, 5244, "import declaration has data type: %v") \
  X(ConstantSymbolUnknownDataType, 5245, "constant symbol has unknown data type: %v") \
  X(ConstantSymbolMissingValue, 5246, "constant symbol missing value: %v") \
  X(ConstantValueNotRepresentable, 5247, "constant declaration value is not representable for data type %v: %v (%v)") \
  X(ConstantDeclarationInvalidTypeName, 5248, "constant declaration has invalid type name '%v': %v") \
  X(ConstantDeclarationMissingExpression, 5249, "constant declaration missing expression: %v") \
  X(VariableSymbolUnknownDataType, 5254, "variable symbol has unknown data type: %v") \
  X(VariableDeclarationInvalidTypeName, 5255, "variable declaration has invalid type name '%v': %v") \
  X(SignatureSymbolUnknownDataType, 5256, "signature symbol has unknown data type: %v") \
  X(SignatureSymbolNonFunctionType, 5257, "signature symbol has non-function type %v: %v") \
  X(SignatureDeclarationEmptyReturnTypeName, 5258, "signature declaration has empty return type name: %v") \
  X(ProcedureDeclarationNonVoidReturnType, 5259, "procedure declaration has non-void return type %v: %v") \
  X(SignatureDeclarationInvalidTypeName, 5260, "signature declaration has invalid type name '%v': %v") \
  X(SignatureDeclarationNilParameter, 5261, "signature declaration has nil parameter: %v") \
  X(FunctionSymbolUnknownDataType, 5262, "function symbol has unknown data type: %v") \
  X(FunctionSymbolNonFunctionType, 5263, "function symbol has non-function type %v: %v") \
  X(FunctionDeclarationEmptyReturnTypeName, 5264, "function declaration has empty return type name: %v") \
  X(FunctionDeclarationInvalidTypeName, 5265, "function declaration has invalid type name '%v': %v") \
  X(FunctionDeclarationNilParameter, 5266, "function declaration has nil parameter: %v") \
  X(DataTypeSymbolUnknownDataType, 5267, "data type symbol has unknown data type: %v") \
  X(DataTypeDeclarationInvalidTypeName, 5268, "data type declaration has invalid type name '%v': %v") \
  X(LiteralUseMissingCurrentBlock, 5269, "literal use missing current block: %v") \
  X(IdentifierUseDeclarationSymbolUnknownDataType, 5270, "identifier use declaration symbol has unknown data type: %v") \
  X(IdentifierUseDeclarationUnknownDataType, 5271, "identifier use declaration has unknown data type: %v") \
  X(IdentifierUseMissingCurrentBlock, 5272, "identifier use missing current block: %v") \
  X(IdentifierUseNilArgument, 5273, "identifier use has nil argument at position %v: %v") \
  X(ArithmeticOperationMissingLeftOperand, 5274, "arithmetic operation '%v' missing left operand") \
  X(ArithmeticOperationMissingRightOperand, 5275, "arithmetic operation '%v' missing right operand") \
  X(ArithmeticOperationMissingCurrentBlock, 5276, "arithmetic operation '%v' missing current block") \
  X(UnaryArithmeticOperationMissingOperand, 5277, "unary arithmetic operation '%v' missing operand") \
  X(UnaryArithmeticOperationMissingCurrentBlock, 5278, "unary arithmetic operation '%v' missing current block") \
  X(ComparisonOperationMissingLeftOperand, 5279, "comparison operation '%v' missing left operand") \
  X(ComparisonOperationMissingRightOperand, 5280, "comparison operation '%v' missing right operand") \
  X(ComparisonOperationMissingCurrentBlock, 5281, "comparison operation '%v' missing current block") \
  X(LogicalOperationMissingLeftOperand, 5282, "logical operation '%v' missing left operand") \
  X(LogicalOperationMissingRightOperand, 5283, "logical operation '%v' missing right operand") \
  X(LogicalOperationMissingCurrentBlock, 5284, "logical operation '%v' missing current block") \
  X(UnaryLogicalOperationMissingOperand, 5285, "unary logical operation '%v' missing operand") \
  X(UnaryLogicalOperationMissingCurrentBlock, 5286, "unary logical operation '%v' missing current block") \
  X(MemoryOperationMissingOperand, 5287, "memory operation '%v' missing operand") \
  X(MemoryOperationMissingCurrentBlock, 5288, "memory operation '%v' missing current block") \
  X(ConversionOperationMissingSourceOperand, 5289, "conversion operation '%v' missing source operand") \
  X(ConversionOperationMissingTargetOperand, 5290, "conversion operation '%v' missing target operand") \
  X(ConversionOperationMissingCurrentBlock, 5291, "conversion operation '%v' missing current block") \
  X(SelectionOperationMissingOperand, 5292, "selection operation '%v' missing operand") \
  X(SelectionOperationMissingPayload, 5293, "selection operation '%v' missing payload") \
  X(SelectionOperationOperandUnknownDataType, 5294, "selection operation '%v' has operand with unknown data type") \
  X(SelectionOperationUnknownResultDataType, 5295, "selection operation '%v' has unknown result data type") \
  X(SelectionOperationInvalidPayloadKind, 5296, "selection operation '%v' has invalid payload kind %v") \
  X(SelectionOperationOperandInvalidParentKind, 5297, "selection operation '%v' operand has invalid parent kind: %v") \
  X(SelectionOperationPayloadInvalidParentKind, 5298, "selection operation '%v' payload has invalid parent kind: %v") \
  X(SelectionOperationMissingCurrentBlock, 5299, "selection operation '%v' missing current block") \
  X(FieldPayloadInvalidPayloadKind, 5300, "field payload has invalid payload kind: %v") \
  X(FieldPayloadEmptyFieldName, 5301, "field payload has empty field name") \
  X(FieldPayloadMissingResolvedField, 5302, "field payload '%v' missing resolved structure field descriptor") \
  X(FieldPayloadHasChildNodes, 5303, "field payload '%v' has child nodes: %v") \
  X(FieldPayloadInvalidParentKind, 5304, "field payload '%v' has invalid parent kind: %v") \
  X(FieldPayloadMissingCurrentBlock, 5305, "field payload '%v' missing current block") \
  X(IndexPayloadInvalidPayloadKind, 5306, "index payload has invalid payload kind: %v") \
  X(IndexPayloadWithoutIndexExpressions, 5307, "index payload has no index expressions") \
  X(IndexPayloadNilIndexExpression, 5308, "index payload has nil index expression at position %v") \
  X(IndexPayloadIndexExpressionUnknownDataType, 5309, "index payload has index expression with unknown data type at position %v") \
  X(IndexPayloadInvalidParentKind, 5310, "index payload has invalid parent kind: %v") \
  X(IndexPayloadMissingCurrentBlock, 5311, "index payload missing current block") \
  X(AssignmentStatementMissingIdentifier, 5312, "assignment statement missing identifier") \
  X(AssignmentStatementMissingExpression, 5313, "assignment statement missing expression") \
  X(AssignmentStatementMissingCurrentBlock, 5314, "assignment statement missing current block") \
  X(CallStatementMissingFunction, 5315, "call statement missing function") \
  X(CallStatementMissingCurrentBlock, 5316, "call statement missing current block") \
  X(LeaveStatementChildCount, 5317, "leave statement children must be exactly its optional guard condition, found %v") \
  X(LeaveStatementMissingCurrentBlock, 5318, "leave statement missing current block") \
  X(IfStatementMissingCondition, 5319, "if statement missing condition") \
  X(IfStatementMissingThenStatement, 5320, "if statement missing then statement") \
  X(IfStatementMissingElseStatement, 5321, "if statement missing else statement") \
  X(IfStatementMissingCurrentBlock, 5322, "if statement missing current block") \
  X(WhileStatementMissingCondition, 5323, "while statement missing condition") \
  X(WhileStatementMissingStatement, 5324, "while statement missing statement") \
  X(WhileStatementMissingCurrentBlock, 5325, "while statement missing current block") \
  X(RepeatStatementMissingStatement, 5326, "repeat statement missing statement") \
  X(RepeatStatementMissingCondition, 5327, "repeat statement missing condition") \
  X(RepeatStatementMissingCurrentBlock, 5328, "repeat statement missing current block") \
  X(CaseStatementMissingSelector, 5329, "case statement missing selector") \
  X(CaseStatementNilCaseElement, 5330, "case statement has nil case element at position %v") \
  X(CaseStatementMissingElseStatement, 5331, "case statement missing else statement") \
  X(CaseStatementMissingCurrentBlock, 5332, "case statement missing current block") \
  X(CaseElementMissingLabelExpression, 5333, "case element missing label expression") \
  X(CaseElementMissingStatement, 5334, "case element missing statement") \
  X(CaseElementInvalidParent, 5335, "case element has invalid parent %v") \
  X(CaseElementLabelInvalidParent, 5336, "case element label has invalid parent %v") \
  X(CaseElementStatementInvalidParent, 5337, "case element statement has invalid parent %v") \
  X(CaseElementMissingCurrentBlock, 5338, "case element missing current block") \
  X(ForStatementMissingControlVariable, 5339, "for statement missing control variable") \
  X(ForStatementMissingInitialExpression, 5340, "for statement missing initial expression") \
  X(ForStatementMissingFinalExpression, 5341, "for statement missing final expression") \
  X(ForStatementMissingStatement, 5342, "for statement missing statement") \
  X(ForStatementMissingCurrentBlock, 5343, "for statement missing current block") \
  X(CompoundStatementNilStatement, 5344, "compound statement has nil statement at position %v") \
  X(CompoundStatementMissingCurrentBlock, 5345, "compound statement missing current block") \
  X(RecordFieldDeclarationMissingSymbol, 5346, "record field declaration missing symbol: %v") \
  X(RecordFieldSymbolUnknownDataType, 5347, "record field symbol has unknown data type: %v") \
  X(RecordFieldDeclarationUnknownDataType, 5348, "record field declaration has unknown data type: %v") \
  X(RecordFieldDeclarationInvalidTypeName, 5349, "record field declaration has invalid type name '%v': %v") \
  X(RecordFieldDeclarationHasChildNodes, 5350, "record field declaration '%v' has child nodes: %v") \
  X(RecordFieldDeclarationMissingCurrentBlock, 5351, "record field declaration missing current block: %v") \
  X(RecordFieldDeclarationInvalidParentKind, 5352, "record field declaration '%v' has invalid parent kind: %v") \
  X(RecordTypeExpressionInvalidParentKind, 5353, "record type expression has invalid parent kind: %v") \
  X(RecordTypeExpressionNilField, 5354, "record type expression has nil field declaration at position %v") \
  X(RecordTypeExpressionFieldInvalidParent, 5355, "record type expression field '%v' has invalid parent at position %v: %v") \
  X(RecordTypeExpressionMissingCurrentBlock, 5356, "record type expression missing current block") \
  X(ArrayTypeExpressionInvalidParentKind, 5357, "array type expression has invalid parent kind: %v") \
  X(ArrayTypeExpressionWithoutDimensionBounds, 5358, "array type expression has no dimension bounds") \
  X(ArrayTypeExpressionInvalidBounds, 5359, "array type expression has invalid bounds at position %v: %v..%v") \
  X(ArrayTypeExpressionInvalidElementTypeName, 5360, "array type expression has invalid element type name: %v") \
  X(ArrayTypeExpressionMissingCurrentBlock, 5361, "array type expression missing current block") \
  X(SetTypeExpressionInvalidParentKind, 5362, "set type expression has invalid parent kind: %v") \
  X(SetTypeExpressionInvalidElementTypeName, 5363, "set type expression has invalid element type name: %v") \
  X(SetTypeExpressionMissingCurrentBlock, 5364, "set type expression missing current block") \
  X(SetConstructorExpressionNilElement, 5365, "set constructor expression has nil element at position %v") \
  X(SetConstructorExpressionElementInvalidParent, 5366, "set constructor expression element at position %v has invalid parent kind %v: %v") \
  X(SetConstructorExpressionNilResolvedDataType, 5367, "set constructor expression has nil resolved data type") \
  X(SetConstructorExpressionMissingCurrentBlock, 5368, "set constructor expression missing current block") \
  X(SetValueElementMissingValueExpression, 5369, "set value element missing value expression") \
  X(SetValueElementInvalidParentKind, 5370, "set value element has invalid parent kind: %v") \
  X(SetValueElementValueInvalidParent, 5371, "set value element value expression has invalid parent kind: %v") \
  X(SetValueElementMissingCurrentBlock, 5372, "set value element missing current block") \
  X(SetRangeElementMissingLowerBoundExpression, 5373, "set range element missing lower bound expression") \
  X(SetRangeElementMissingUpperBoundExpression, 5374, "set range element missing upper bound expression") \
  X(SetRangeElementInvalidParentKind, 5375, "set range element has invalid parent kind: %v") \
  X(SetRangeElementBoundInvalidParent, 5376, "set range element %v bound expression has invalid parent kind: %v") \
  X(SetRangeElementMissingCurrentBlock, 5377, "set range element missing current block") \
  X(ViewSharesSymbolWithOrigin, 5378, "imported view declaration '%v' (%v) shares its symbol with the origin: writes through the view would mutate the origin's per-compilation-unit state") \
  X(SignatureViewSharesParameter, 5379, "imported signature view '%v' shares parameter declaration '%v' (position %v) with the origin: parameters must be cloned per importing compilation unit") \
  X(SignatureViewSharesParameterSymbol, 5380, "imported signature view '%v' shares the symbol of parameter '%v' (position %v) with the origin: parameter symbols must be cloned per importing compilation unit") \
  X(DeferStatementMissingDeferredStatement, 5381, "defer statement missing its deferred statement") \
  X(TypeContainsGenericParameter, 5382, "%v '%v' has data type '%v' that still contains an abstract generic type parameter outside any generic template: monomorphization must substitute every type parameter with a concrete type before code generation") \
  X(LeaveStatementGuardConditionUnknownDataType, 5383, "leave statement guard condition has unknown data type") \
  X(LeaveStatementTargetWithoutLoop, 5384, "leave statement targets loop name '%v' but no enclosing loop carries it") \
  X(NextStatementChildCount, 5385, "next statement children must be exactly its optional guard condition, found %v") \
  X(NextStatementMissingCurrentBlock, 5386, "next statement missing current block") \
  X(NextStatementGuardConditionUnknownDataType, 5387, "next statement guard condition has unknown data type") \
  X(NextStatementTargetWithoutLoop, 5388, "next statement targets loop name '%v' but no enclosing loop carries it") \
  X(BitsetTypeExpressionInvalidParentKind, 5389, "bitset type expression has invalid parent kind: %v") \
  X(BitsetTypeExpressionMissingWidthExpression, 5390, "bitset type expression missing width expression") \
  X(BitsetTypeExpressionMissingCurrentBlock, 5391, "bitset type expression missing current block") \
  X(RangePayloadInvalidPayloadKind, 5392, "range payload has invalid payload kind: %v") \
  X(RangePayloadMissingBoundExpression, 5393, "range payload missing %v bound expression") \
  X(RangePayloadBoundExpressionUnknownDataType, 5394, "range payload %v bound expression has unknown data type") \
  X(RangePayloadInvalidParentKind, 5395, "range payload has invalid parent kind: %v") \
  X(RangePayloadMissingCurrentBlock, 5396, "range payload missing current block") \
  X(ForInStatementMissingControlVariable, 5397, "for-in statement missing control variable") \
  X(ForInStatementMissingContainerExpression, 5398, "for-in statement missing container expression") \
  X(ForInStatementMissingStatement, 5399, "for-in statement missing statement") \
  X(ForInStatementMissingCurrentBlock, 5400, "for-in statement missing current block") \
  X(BitrecordTypeExpressionInvalidParentKind, 5401, "bitrecord type expression requires data type declaration parent, found %v") \
  X(BitrecordTypeExpressionMissingWidthExpression, 5402, "bitrecord type expression missing width expression") \
  X(BitrecordTypeExpressionMissingCurrentBlock, 5403, "bitrecord type expression missing current block") \
  X(BitrecordFieldDeclarationMissingSymbol, 5404, "bitrecord field declaration missing symbol: %v") \
  X(BitrecordFieldSymbolUnknownDataType, 5405, "bitrecord field symbol has unknown data type: %v") \
  X(BitrecordFieldDeclarationInvalidDataTypeName, 5406, "bitrecord field declaration has invalid data type name: %v (%v)") \
  X(BitrecordFieldDeclarationMissingCurrentBlock, 5407, "bitrecord field declaration missing current block: %v") \
  X(FailStatementChildCount, 5408, "fail statement children must be exactly its code expression, found %v") \
  X(ScheduleStatementChildCount, 5409, "schedule statement must carry its task use and, in the into form, exactly its target, found: %v children") \
  X(SelectStatementChildCount, 5410, "select statement must carry three children per arm plus the optional timeout and handler pairs, found: %v children") \
  X(WideIntegerTypeExpressionInvalidParentKind, 5411, "wide integer type expression has invalid parent kind: %v") \
  X(WideIntegerTypeExpressionMissingWidthExpression, 5412, "wide integer type expression missing width expression") \
  X(WideIntegerTypeExpressionMissingCurrentBlock, 5413, "wide integer type expression missing current block") \
  X(EmitStatementChildCount, 5414, "emit statement children must be exactly its emitted value expression, found %v") \
  X(AggregateLiteralExpressionNilResolvedDataType, 5415, "aggregate literal expression has nil resolved data type") \
  X(AggregateLiteralExpressionNilElement, 5416, "aggregate literal expression has nil element at position %v") \
  X(AggregateLiteralExpressionElementInvalidParent, 5417, "aggregate literal expression element at position %v (%v) has invalid parent %v") \
  X(AggregateLiteralExpressionMissingCurrentBlock, 5418, "aggregate literal expression missing current block") \
  X(AggregateLiteralExpressionNameCountMismatch, 5419, "aggregate literal expression carries %v elements and %v field names: the two slices are read by one index") \
  X(ForStatementControlVariableWithoutCarrier, 5420, "for statement control variable type '%v' has no ordinal arithmetic carrier: the ordinal loop lowering steps and compares in one integral type") \
  X(CaseStatementSelectorWithoutCarrier, 5421, "case statement selector type '%v' is ordinal but has no arithmetic carrier: the dispatch lowering rebases and compares in one integral type") \
  X(LockChainOwnerNotStamped, 5422, "synchronized statement's lock chain names an owner at depth %v that no enclosing activation stamped as a shared-cell owner provides: the effect walk's owner stamp and the generator's scope head must agree") \
  X(ConformantArgumentNotAPlace, 5423, "argument %v of '%v' feeds a conformant array parameter but is neither a variable or parameter, a field place, an indexed field place, nor a call answering an array: the analyzer's argument-shape rule and the borrow's address lowering must agree") \
  X(IntrinsicOutsideClosedVocabulary, 5424, "identifier use '%v' resolves to an intrinsic of kind %v outside the closed vocabulary: no emitter can realize it")

// Expands to nothing but one X(name, code, text) call per row, so whoever expands it picks what a
// row becomes by passing a three-argument macro. Each row but the last ends in a backslash; a row
// added at the end needs one put on the row before it, and a // comment inside the table would
// swallow every row after it, since lines are joined before comments are stripped. The %v order
// differs by row: OperandTypeContractBreach has six, opening with operation and position, while
// LiteralNotRepresentable opens with the value, then operation, position and type. Codes run
// unbroken from 10019 to 10069, with 10001 apart.
#define VORN_QUALITY_CODE_FAILURES(X) \
  X(InvalidAddressesContract, 10001, "invalid addresses contract for intermediate code operation: %v(%v, %v, %v)") \
  X(CodeGateInvalidState, 10019, "quality gate is in an invalid state and cannot continue") \
  X(InstructionMissingQuadruple, 10020, "intermediate instruction is missing its quadruple") \
  X(InstructionUnknownOperation, 10021, "intermediate instruction has unknown operation: %v") \
  X(AddressNil, 10022, "address is nil in operation %v at position %v") \
  X(AddressUnknownDataType, 10023, "address has unknown data type in operation %v at position %v (variant %v)") \
  X(NamedAddressMissingName, 10024, "named address is missing name in operation %v at position %v (variant %v)") \
  X(NamedAddressMissingSymbol, 10025, "named address refers to missing symbol in operation %v at position %v (variant %v, name %v)") \
  X(AddressVariantMismatchesSymbolKind, 10026, "address variant does not match symbol entry kind in operation %v at position %v (variant %v, name %v, symbol entry kind %v)") \
  X(AddressTypeMismatchesSymbolType, 10027, "address data type does not match symbol type in operation %v at position %v (variant %v, name %v, symbol type %v, address type %v)") \
  X(ParameterAddressInvalidMode, 10028, "parameter address has invalid passing mode in operation %v (name %v, mode %v)") \
  X(LiteralAddressMissingValue, 10029, "literal address is missing value in operation %v at position %v") \
  X(ProjectionMissing, 10030, "address projection metadata is missing in operation %v at position %v") \
  X(ProjectionUnknownLeafType, 10031, "address projection metadata has unknown leaf data type in operation %v at position %v") \
  X(ProjectionWithoutSegments, 10032, "address projection metadata has no segments in operation %v at position %v") \
  X(ProjectionInvalidSegment, 10033, "address projection metadata has invalid segment in operation %v at position %v (segment %v)") \
  X(ProjectionMissingSegmentKind, 10034, "address projection metadata is missing required segment kind in operation %v at position %v (kind %v)") \
  X(ProjectionUnexpectedSegmentKind, 10035, "address projection metadata contains unexpected segment kind in operation %v at position %v (kind %v)") \
  X(ProjectionTotalOffsetMismatch, 10036, "address projection metadata total byte offset mismatch in operation %v at position %v (expected %v, actual %v)") \
  X(ProjectionLeafTypeMismatch, 10037, "address projection leaf data type does not match operation expectation in operation %v at position %v (projection leaf %v, expected %v)") \
  X(AddressUnsupportedVariant, 10038, "address has unknown or unsupported variant in operation %v at position %v (variant %v)") \
  X(SymbolMissing, 10039, "intermediate code symbol is missing for name: %v") \
  X(SymbolUnknownDataType, 10040, "intermediate code symbol has unknown data type: %v") \
  X(ConstantSymbolMissingContent, 10041, "intermediate code constant symbol is missing required content: %v") \
  X(ConstantSymbolMissingValue, 10042, "intermediate code constant symbol is missing value: %v") \
  X(ParameterSymbolMissingContent, 10043, "intermediate code parameter symbol is missing required content: %v") \
  X(ParameterSymbolUndefinedLocation, 10044, "intermediate code parameter symbol has undefined caller or callee location: %v") \
  X(VariableSymbolMissingContent, 10045, "intermediate code variable symbol is missing required content: %v") \
  X(VariableSymbolUndefinedLocation, 10046, "intermediate code variable symbol has undefined location: %v") \
  X(TemporarySymbolMissingContent, 10047, "intermediate code temporary symbol is missing required content: %v") \
  X(TemporarySymbolUndefinedLocation, 10048, "intermediate code temporary symbol has undefined location: %v") \
  X(FunctionSymbolMissingContent, 10049, "intermediate code function symbol is missing required content: %v") \
  X(FunctionSymbolMissingActivationRecord, 10050, "intermediate code function symbol is missing placement activation record: %v") \
  X(VariadicCallSymbolMissingContent, 10051, "intermediate code variadic call symbol is missing required content: %v") \
  X(VariadicCallSymbolMissingActivationRecord, 10052, "intermediate code variadic call symbol is missing placement activation record: %v") \
  X(DataTypeSymbolMissingAbstractSyntax, 10053, "intermediate code data type symbol is missing abstract syntax information: %v") \
  X(SymbolUnknownEntryKind, 10054, "intermediate code symbol has unknown entry kind for name %v: %v") \
  X(ControlFlowTargetNil, 10055, "control-flow target address is nil in operation %v at position %v") \
  X(ControlFlowTargetNotLiteral, 10056, "control-flow target must be a literal in operation %v at position %v, got %v") \
  X(ControlFlowTargetNotString, 10057, "control-flow target has non-string value in operation %v at position %v: %v") \
  X(ControlFlowTargetEmpty, 10058, "control-flow target label is empty in operation %v at position %v") \
  X(ControlFlowTargetEmptyComponent, 10059, "control-flow target has empty label component in operation %v at position %v for raw label %v") \
  X(DuplicateBranchTarget, 10060, "duplicate branch-target label in intermediate-code control-flow contract: %v") \
  X(JumpWithSeveralTargets, 10061, "jump operation %v expects exactly one target label, got %v") \
  X(JumpToMissingLabel, 10062, "jump operation %v targets missing branch label %v") \
  X(ConditionalJumpWithoutFallthrough, 10063, "conditional jump operation %v has no fallthrough instruction") \
  X(SymbolTypeContainsGenericParameter, 10064, "intermediate code symbol '%v' has data type '%v' that still contains an abstract generic type parameter: monomorphization must substitute every type parameter with a concrete type before code generation") \
  X(InternalLabelCount, 10065, "operation %v carries %v internal labels at position %v, but its lowering expects %v: every label the lowering branches through must be minted by the frontend") \
  X(OperandTypeContractBreach, 10066, "operation %v at position %v breaks its operand type contract - %v - with arg1 '%v', arg2 '%v', result '%v'") \
  X(OperandNotAdmitted, 10067, "operation %v at position %v carries at %v a %v of type '%v' the target backend's lowering has no form for: the backend states its admitted operand kinds once and the lowering's refusing arm mirrors them") \
  X(ProjectionDoesNotResolve, 10068, "address projection metadata in operation %v at position %v does not resolve against the base type '%v' (projection leaf %v): every field, dereference and element segment must name a member of the type the segment before it reaches") \
  X(LiteralNotRepresentable, 10069, "literal value %v in operation %v at position %v is not representable in its type '%v': the lowering materializes only a payload its type's storage holds")
// clang-format on
