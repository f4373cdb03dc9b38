// The compiler's own Swift parser behind a C interface: the engine asks it about the files its fast
// parser could not place. One call parses a file and answers with the facts the engine's syntax
// facade gives about each declaration, as one array of numbers (UTF-8 byte offsets, counts and
// kinds); the engine reads its texts from its own copy of the source.
import SwiftParser
import SwiftSyntax

// Kinds, in the engine's order.
private enum Kind: Int {
    case none = 0, importDecl, structDecl, classDecl, enumDecl, actorDecl, protocolDecl, extensionDecl,
        functionDecl, variableDecl, subscriptDecl, initializerDecl, deinitializerDecl, enumCaseDecl,
        typealiasDecl, macroExpansion, otherDecl, statement, error
}

// Accessor forms, in the engine's order.
private enum Form: Int { case none = 0, getterBody, accessorList, observers }

private struct Writer {
    // The facts of every node, in the order the nodes were emitted.
    var out: [UInt32] = []
    var emitted = 0

    static func bounds(_ node: (some SyntaxProtocol)?) -> (Int, Int) {
        guard let node else { return (0, 0) }
        let b = node.positionAfterSkippingLeadingTrivia.utf8Offset
        let e = node.endPositionBeforeTrailingTrivia.utf8Offset
        return e > b ? (b, e) : (0, 0)
    }

    mutating func put(_ value: Int) { out.append(UInt32(clamping: value)) }

    mutating func range(_ node: (some SyntaxProtocol)?) {
        let (b, e) = Writer.bounds(node)
        put(b)
        put(e)
    }

    mutating func span(from first: (some SyntaxProtocol)?, to last: (some SyntaxProtocol)?) {
        let a = Writer.bounds(first), z = Writer.bounds(last)
        if a.1 > 0, z.1 > 0 {
            put(a.0)
            put(z.1)
        } else {
            put(0)
            put(0)
        }
    }

    // A count written before the items it counts: its place, filled in once they are written.
    mutating func placeholder() -> Int {
        out.append(0)
        return out.count - 1
    }

    mutating func fill(_ place: Int, _ value: Int) { out[place] = UInt32(clamping: value) }

    // Start of the comments directly above a node, or its own start.
    static func leadingStart(_ node: some SyntaxProtocol) -> Int {
        var offset = node.position.utf8Offset
        var start = node.positionAfterSkippingLeadingTrivia.utf8Offset
        var sawComment = false
        for piece in node.leadingTrivia {
            let length = piece.sourceLength.utf8Length
            switch piece {
            case .lineComment, .blockComment, .docLineComment, .docBlockComment:
                if !sawComment { start = offset }
                sawComment = true
            default: break
            }
            offset += length
        }
        return sawComment ? start : node.positionAfterSkippingLeadingTrivia.utf8Offset
    }

    // Declarations of a member block or statement list with the `#if` clauses opened.
    static func flatten(_ decl: DeclSyntax, into list: inout [Syntax]) {
        if let config = decl.as(IfConfigDeclSyntax.self) {
            for clause in config.clauses { flatten(clause, into: &list) }
        } else {
            list.append(Syntax(decl))
        }
    }

    static func flatten(_ clause: IfConfigClauseSyntax, into list: inout [Syntax]) {
        switch clause.elements {
        case .decls(let members)?: for m in members { flatten(m.decl, into: &list) }
        case .statements(let items)?: for item in items { flattenItem(item.item, into: &list) }
        default: break
        }
    }

    static func flattenItem(_ item: CodeBlockItemSyntax.Item, into list: inout [Syntax]) {
        switch item {
        case .decl(let decl): flatten(decl, into: &list)
        case .expr(let expr):
            list.append(Syntax(expr))
        case .stmt(let stmt):
            if let e = stmt.as(ExpressionStmtSyntax.self) { list.append(Syntax(e.expression)) } else { list.append(Syntax(stmt)) }
        @unknown default: list.append(Syntax(item))
        }
    }

    // Writes the node's facts and then its members', each member after its owner; the node's index.
    mutating func emit(_ node: Syntax) -> Int {
        let index = emitted
        emitted += 1
        facts(node)
        return index
    }

    static func kind(_ node: Syntax) -> Kind {
        switch node.kind {
        case .importDecl: return .importDecl
        case .structDecl: return .structDecl
        case .classDecl: return .classDecl
        case .enumDecl: return .enumDecl
        case .actorDecl: return .actorDecl
        case .protocolDecl: return .protocolDecl
        case .extensionDecl: return .extensionDecl
        case .functionDecl: return .functionDecl
        case .variableDecl: return .variableDecl
        case .subscriptDecl: return .subscriptDecl
        case .initializerDecl: return .initializerDecl
        case .deinitializerDecl: return .deinitializerDecl
        case .enumCaseDecl: return .enumCaseDecl
        case .typeAliasDecl: return .typealiasDecl
        case .macroExpansionDecl, .macroExpansionExpr: return .macroExpansion
        case .operatorDecl, .precedenceGroupDecl, .associatedTypeDecl, .macroDecl, .poundSourceLocation: return .otherDecl
        default: return node.is(DeclSyntax.self) ? .otherDecl : .statement
        }
    }

    // The node's facts; members are emitted after it and referred to by index.
    mutating func facts(_ node: Syntax) {
        put(Writer.kind(node).rawValue)
        range(node)
        put(Writer.leadingStart(node))
        let decl = node.asProtocol(DeclSyntaxProtocol.self)
        // Name.
        switch node.kind {
        case .structDecl: range(node.cast(StructDeclSyntax.self).name)
        case .classDecl: range(node.cast(ClassDeclSyntax.self).name)
        case .enumDecl: range(node.cast(EnumDeclSyntax.self).name)
        case .actorDecl: range(node.cast(ActorDeclSyntax.self).name)
        case .protocolDecl: range(node.cast(ProtocolDeclSyntax.self).name)
        case .extensionDecl: range(node.cast(ExtensionDeclSyntax.self).extendedType)
        case .functionDecl: range(node.cast(FunctionDeclSyntax.self).name)
        case .typeAliasDecl: range(node.cast(TypeAliasDeclSyntax.self).name)
        case .operatorDecl: range(node.cast(OperatorDeclSyntax.self).name)
        case .precedenceGroupDecl: range(node.cast(PrecedenceGroupDeclSyntax.self).name)
        case .associatedTypeDecl: range(node.cast(AssociatedTypeDeclSyntax.self).name)
        case .macroDecl: range(node.cast(MacroDeclSyntax.self).name)
        default: put(0); put(0)
        }
        var isLet = 0
        if let v = node.as(VariableDeclSyntax.self), v.bindingSpecifier.tokenKind == .keyword(.let) { isLet = 1 }
        put(isLet)

        // Attributes (those inside `#if` clauses of the list too) and modifiers.
        let attributeCount = placeholder()
        var attributes = 0
        func collect(_ list: AttributeListSyntax) {
            for element in list {
                switch element {
                case .attribute(let a):
                    range(a)
                    attributes += 1
                case .ifConfigDecl(let config):
                    for clause in config.clauses {
                        if case .attributes(let inner)? = clause.elements { collect(inner) }
                    }
                @unknown default: break
                }
            }
        }
        if let withAttributes = node.asProtocol(WithAttributesSyntax.self) { collect(withAttributes.attributes) }
        fill(attributeCount, attributes)
        if let withModifiers = node.asProtocol(WithModifiersSyntax.self) {
            put(withModifiers.modifiers.count)
            for m in withModifiers.modifiers { range(m) }
        } else {
            put(0)
        }

        // Generic clauses and inheritance.
        range(node.asProtocol(WithGenericParametersSyntax.self)?.genericParameterClause)
        var whereClause: GenericWhereClauseSyntax?
        var inheritance: InheritanceClauseSyntax?
        switch node.kind {
        case .structDecl: let d = node.cast(StructDeclSyntax.self); whereClause = d.genericWhereClause; inheritance = d.inheritanceClause
        case .classDecl: let d = node.cast(ClassDeclSyntax.self); whereClause = d.genericWhereClause; inheritance = d.inheritanceClause
        case .enumDecl: let d = node.cast(EnumDeclSyntax.self); whereClause = d.genericWhereClause; inheritance = d.inheritanceClause
        case .actorDecl: let d = node.cast(ActorDeclSyntax.self); whereClause = d.genericWhereClause; inheritance = d.inheritanceClause
        case .protocolDecl: let d = node.cast(ProtocolDeclSyntax.self); whereClause = d.genericWhereClause; inheritance = d.inheritanceClause
        case .extensionDecl: let d = node.cast(ExtensionDeclSyntax.self); whereClause = d.genericWhereClause; inheritance = d.inheritanceClause
        case .functionDecl: whereClause = node.cast(FunctionDeclSyntax.self).genericWhereClause
        case .initializerDecl: whereClause = node.cast(InitializerDeclSyntax.self).genericWhereClause
        case .subscriptDecl: whereClause = node.cast(SubscriptDeclSyntax.self).genericWhereClause
        case .typeAliasDecl: whereClause = node.cast(TypeAliasDeclSyntax.self).genericWhereClause
        default: break
        }
        range(whereClause)
        range(inheritance)
        if let inherited = inheritance?.inheritedTypes {
            put(inherited.count)
            for t in inherited { range(t.type) }
        } else {
            put(0)
        }
        if node.kind == .extensionDecl { range(node.cast(ExtensionDeclSyntax.self).extendedType) } else { put(0); put(0) }

        // Signature.
        var parameterClause: FunctionParameterClauseSyntax?
        var effects: FunctionEffectSpecifiersSyntax?
        var returnClause: ReturnClauseSyntax?
        var optionalMark: TokenSyntax?
        var body: (Int, Int) = (0, 0)
        switch node.kind {
        case .functionDecl:
            let d = node.cast(FunctionDeclSyntax.self)
            parameterClause = d.signature.parameterClause
            effects = d.signature.effectSpecifiers
            returnClause = d.signature.returnClause
            body = Writer.bounds(d.body)
        case .initializerDecl:
            let d = node.cast(InitializerDeclSyntax.self)
            parameterClause = d.signature.parameterClause
            effects = d.signature.effectSpecifiers
            returnClause = d.signature.returnClause
            optionalMark = d.optionalMark
            body = Writer.bounds(d.body)
        case .deinitializerDecl: body = Writer.bounds(node.cast(DeinitializerDeclSyntax.self).body)
        case .subscriptDecl:
            let d = node.cast(SubscriptDeclSyntax.self)
            parameterClause = d.parameterClause
            returnClause = d.returnClause
            body = Writer.bounds(d.accessorBlock)
        default: break
        }
        range(parameterClause)
        if let parameters = parameterClause?.parameters {
            put(parameters.count)
            for p in parameters {
                span(from: p.firstToken(viewMode: .sourceAccurate), to: p.ellipsis.map { Syntax($0) } ?? Syntax(p.type))
                range(p.attributes.isEmpty ? nil : p.attributes)
                range(p.modifiers.isEmpty ? nil : p.modifiers)
                range(p.firstName)
                put(p.secondName == nil ? 0 : 1)
                range(p.secondName)
                range(p.type)
                range(p.ellipsis)
                range(p.defaultValue?.value)
            }
        } else {
            put(0)
        }
        range(effects)
        range(returnClause)
        range(optionalMark)
        put(body.0)
        put(body.1)

        // Bindings.
        if let bindings = node.as(VariableDeclSyntax.self)?.bindings {
            put(bindings.count)
            for b in bindings {
                range(b.pattern)
                range(b.typeAnnotation?.type)
                range(b.initializer)
                range(b.initializer?.value)
                range(b.accessorBlock)
                let formPlace = placeholder(), specifierCount = placeholder()
                var form = Form.none
                var specifiers = 0
                switch b.accessorBlock?.accessors {
                case .getter?: form = .getterBody
                case .accessors(let list)?:
                    form = .accessorList
                    for a in list {
                        range(a.accessorSpecifier)
                        specifiers += 1
                        let word = a.accessorSpecifier.text
                        if word == "willSet" || word == "didSet" { form = .observers }
                    }
                case nil: break
                @unknown default: break
                }
                fill(formPlace, form.rawValue)
                fill(specifierCount, specifiers)
            }
        } else {
            put(0)
        }

        // Enumeration case elements.
        if let elements = node.as(EnumCaseDeclSyntax.self)?.elements {
            put(elements.count)
            for e in elements {
                range(e.name)
                range(e.parameterClause)
                range(e.rawValue)
            }
        } else {
            put(0)
        }

        range(node.as(TypeAliasDeclSyntax.self)?.initializer)
        if let m = node.as(MacroExpansionDeclSyntax.self) {
            range(m.macroName)
        } else if let m = node.as(MacroExpansionExprSyntax.self) {
            range(m.macroName)
        } else {
            put(0)
            put(0)
        }

        // Members, flattened out of their `#if` clauses: their indices are known once each is
        // emitted, after this node's facts.
        var memberBlock: MemberBlockSyntax?
        if let group = decl?.asProtocol(DeclGroupSyntax.self) { memberBlock = group.memberBlock }
        var members: [Syntax] = []
        for m in memberBlock?.members ?? [] { Writer.flatten(m.decl, into: &members) }
        put(members.count)
        let firstSlot = out.count
        out.append(contentsOf: repeatElement(0, count: members.count))
        range(memberBlock)
        for (i, m) in members.enumerated() { fill(firstSlot + i, emit(m)) }
    }
}

/// Parses `length` bytes of UTF-8 Swift source. Returns an array of 32-bit numbers the caller
/// frees with `pevra_compiler_facts_free`, its length in `count`: 1 when the parser found errors,
/// else 0, the node count, each node's facts, the statement count and the statements' indices.
@_cdecl("pevra_compiler_facts")
public func pevraCompilerFacts(_ text: UnsafePointer<UInt8>, _ length: Int,
                               _ count: UnsafeMutablePointer<Int>) -> UnsafeMutablePointer<UInt32>? {
    let buffer = UnsafeBufferPointer(start: text, count: length)
    let file = Parser.parse(source: buffer)
    var writer = Writer()
    if file.hasError {
        writer.put(1)
    } else {
        writer.put(0)
        let nodeCount = writer.placeholder()
        var items: [Syntax] = []
        for item in file.statements { Writer.flattenItem(item.item, into: &items) }
        var statements: [Int] = []
        statements.reserveCapacity(items.count)
        for item in items { statements.append(writer.emit(item)) }
        writer.fill(nodeCount, writer.emitted)
        writer.put(statements.count)
        for s in statements { writer.put(s) }
    }
    let out = UnsafeMutablePointer<UInt32>.allocate(capacity: writer.out.count)
    writer.out.withUnsafeBufferPointer { numbers in
        out.initialize(from: numbers.baseAddress!, count: numbers.count)
    }
    count.pointee = writer.out.count
    return out
}

@_cdecl("pevra_compiler_facts_free")
public func pevraCompilerFactsFree(_ facts: UnsafeMutablePointer<UInt32>?) {
    facts?.deallocate()
}
