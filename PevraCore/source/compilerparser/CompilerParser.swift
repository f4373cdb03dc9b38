// The compiler's own Swift parser behind a C interface: the engine asks it about the files its fast
// parser could not place. One call parses a file and answers with the facts the engine's syntax
// facade gives about each declaration, as a line of decimal numbers (UTF-8 byte offsets, counts
// and kinds); the engine reads its texts from its own copy of the source.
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
    var out: [Int] = []
    var nodes: [[Int]] = []

    static func range(_ node: (some SyntaxProtocol)?) -> [Int] {
        guard let node else { return [0, 0] }
        let b = node.positionAfterSkippingLeadingTrivia.utf8Offset
        let e = node.endPositionBeforeTrailingTrivia.utf8Offset
        return e > b ? [b, e] : [0, 0]
    }

    static func span(from first: (some SyntaxProtocol)?, to last: (some SyntaxProtocol)?) -> [Int] {
        let a = range(first), z = range(last)
        guard a[1] > 0, z[1] > 0 else { return [0, 0] }
        return [a[0], z[1]]
    }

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

    mutating func emit(_ node: Syntax) -> Int {
        let index = nodes.count
        nodes.append([])
        nodes[index] = facts(node)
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
    mutating func facts(_ node: Syntax) -> [Int] {
        let k = Writer.kind(node)
        var f: [Int] = [k.rawValue]
        f += Writer.range(node)
        f.append(Writer.leadingStart(node))
        let decl = node.asProtocol(DeclSyntaxProtocol.self)
        // Name.
        var name: [Int] = [0, 0]
        switch node.kind {
        case .structDecl: name = Writer.range(node.cast(StructDeclSyntax.self).name)
        case .classDecl: name = Writer.range(node.cast(ClassDeclSyntax.self).name)
        case .enumDecl: name = Writer.range(node.cast(EnumDeclSyntax.self).name)
        case .actorDecl: name = Writer.range(node.cast(ActorDeclSyntax.self).name)
        case .protocolDecl: name = Writer.range(node.cast(ProtocolDeclSyntax.self).name)
        case .extensionDecl: name = Writer.range(node.cast(ExtensionDeclSyntax.self).extendedType)
        case .functionDecl: name = Writer.range(node.cast(FunctionDeclSyntax.self).name)
        case .typeAliasDecl: name = Writer.range(node.cast(TypeAliasDeclSyntax.self).name)
        case .operatorDecl: name = Writer.range(node.cast(OperatorDeclSyntax.self).name)
        case .precedenceGroupDecl: name = Writer.range(node.cast(PrecedenceGroupDeclSyntax.self).name)
        case .associatedTypeDecl: name = Writer.range(node.cast(AssociatedTypeDeclSyntax.self).name)
        case .macroDecl: name = Writer.range(node.cast(MacroDeclSyntax.self).name)
        default: break
        }
        f += name
        var isLet = 0
        if let v = node.as(VariableDeclSyntax.self), v.bindingSpecifier.tokenKind == .keyword(.let) { isLet = 1 }
        f.append(isLet)

        // Attributes (those inside `#if` clauses of the list too) and modifiers.
        var attributes: [[Int]] = []
        func collect(_ list: AttributeListSyntax) {
            for element in list {
                switch element {
                case .attribute(let a): attributes.append(Writer.range(a))
                case .ifConfigDecl(let config):
                    for clause in config.clauses {
                        if case .attributes(let inner)? = clause.elements { collect(inner) }
                    }
                @unknown default: break
                }
            }
        }
        if let withAttributes = node.asProtocol(WithAttributesSyntax.self) { collect(withAttributes.attributes) }
        f.append(attributes.count)
        for a in attributes { f += a }
        var modifiers: [[Int]] = []
        if let withModifiers = node.asProtocol(WithModifiersSyntax.self) {
            for m in withModifiers.modifiers { modifiers.append(Writer.range(m)) }
        }
        f.append(modifiers.count)
        for m in modifiers { f += m }

        // Generic clauses and inheritance.
        f += Writer.range(node.asProtocol(WithGenericParametersSyntax.self)?.genericParameterClause)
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
        f += Writer.range(whereClause)
        f += Writer.range(inheritance)
        let inherited = inheritance?.inheritedTypes.map { Writer.range($0.type) } ?? []
        f.append(inherited.count)
        for t in inherited { f += t }
        f += node.kind == .extensionDecl ? Writer.range(node.cast(ExtensionDeclSyntax.self).extendedType) : [0, 0]

        // Signature.
        var parameterClause: FunctionParameterClauseSyntax?
        var effects: FunctionEffectSpecifiersSyntax?
        var returnClause: ReturnClauseSyntax?
        var optionalMark: TokenSyntax?
        var body: [Int] = [0, 0]
        switch node.kind {
        case .functionDecl:
            let d = node.cast(FunctionDeclSyntax.self)
            parameterClause = d.signature.parameterClause
            effects = d.signature.effectSpecifiers
            returnClause = d.signature.returnClause
            body = Writer.range(d.body)
        case .initializerDecl:
            let d = node.cast(InitializerDeclSyntax.self)
            parameterClause = d.signature.parameterClause
            effects = d.signature.effectSpecifiers
            returnClause = d.signature.returnClause
            optionalMark = d.optionalMark
            body = Writer.range(d.body)
        case .deinitializerDecl: body = Writer.range(node.cast(DeinitializerDeclSyntax.self).body)
        case .subscriptDecl:
            let d = node.cast(SubscriptDeclSyntax.self)
            parameterClause = d.parameterClause
            returnClause = d.returnClause
            body = Writer.range(d.accessorBlock)
        default: break
        }
        f += Writer.range(parameterClause)
        let parameters = Array(parameterClause?.parameters ?? [])
        f.append(parameters.count)
        for p in parameters {
            f += Writer.span(from: p.firstToken(viewMode: .sourceAccurate), to: p.ellipsis.map { Syntax($0) } ?? Syntax(p.type))
            f += Writer.range(p.attributes.isEmpty ? nil : p.attributes)
            f += Writer.range(p.modifiers.isEmpty ? nil : p.modifiers)
            f += Writer.range(p.firstName)
            f.append(p.secondName == nil ? 0 : 1)
            f += Writer.range(p.secondName)
            f += Writer.range(p.type)
            f += Writer.range(p.ellipsis)
            f += Writer.range(p.defaultValue?.value)
        }
        f += Writer.range(effects)
        f += Writer.range(returnClause)
        f += Writer.range(optionalMark)
        f += body

        // Bindings.
        let bindings = Array(node.as(VariableDeclSyntax.self)?.bindings ?? [])
        f.append(bindings.count)
        for b in bindings {
            f += Writer.range(b.pattern)
            f += Writer.range(b.typeAnnotation?.type)
            f += Writer.range(b.initializer)
            f += Writer.range(b.initializer?.value)
            f += Writer.range(b.accessorBlock)
            var form = Form.none
            var specifiers: [[Int]] = []
            switch b.accessorBlock?.accessors {
            case .getter?: form = .getterBody
            case .accessors(let list)?:
                form = .accessorList
                for a in list {
                    specifiers.append(Writer.range(a.accessorSpecifier))
                    let word = a.accessorSpecifier.text
                    if word == "willSet" || word == "didSet" { form = .observers }
                }
            case nil: break
            @unknown default: break
            }
            f.append(form.rawValue)
            f.append(specifiers.count)
            for s in specifiers { f += s }
        }

        // Enumeration case elements.
        let elements = Array(node.as(EnumCaseDeclSyntax.self)?.elements ?? [])
        f.append(elements.count)
        for e in elements {
            f += Writer.range(e.name)
            f += Writer.range(e.parameterClause)
            f += Writer.range(e.rawValue)
        }

        f += Writer.range(node.as(TypeAliasDeclSyntax.self)?.initializer)
        if let m = node.as(MacroExpansionDeclSyntax.self) {
            f += Writer.range(m.macroName)
        } else if let m = node.as(MacroExpansionExprSyntax.self) {
            f += Writer.range(m.macroName)
        } else {
            f += [0, 0]
        }

        // Members, flattened out of their `#if` clauses.
        var memberBlock: MemberBlockSyntax?
        if let group = decl?.asProtocol(DeclGroupSyntax.self) { memberBlock = group.memberBlock }
        var members: [Syntax] = []
        for m in memberBlock?.members ?? [] { Writer.flatten(m.decl, into: &members) }
        var memberIndices: [Int] = []
        for m in members { memberIndices.append(emit(m)) }
        f.append(memberIndices.count)
        f += memberIndices
        f += Writer.range(memberBlock)
        return f
    }
}

/// Parses `length` bytes of UTF-8 Swift source. Returns a malloc'ed, NUL-terminated line of
/// numbers the caller frees with `pevra_compiler_parse_free`: "1" when the parser found errors,
/// else "0", the node count, each node's facts, the statement count and the statements' indices.
@_cdecl("pevra_compiler_parse")
public func pevraCompilerParse(_ text: UnsafePointer<UInt8>, _ length: Int) -> UnsafeMutablePointer<CChar>? {
    let buffer = UnsafeBufferPointer(start: text, count: length)
    let file = Parser.parse(source: buffer)
    var numbers: [Int]
    if file.hasError {
        numbers = [1]
    } else {
        var writer = Writer()
        var items: [Syntax] = []
        for item in file.statements { Writer.flattenItem(item.item, into: &items) }
        var statements: [Int] = []
        for item in items { statements.append(writer.emit(item)) }
        numbers = [0, writer.nodes.count]
        for n in writer.nodes { numbers += n }
        numbers.append(statements.count)
        numbers += statements
    }
    var line = numbers.map(String.init).joined(separator: " ")
    return line.withUTF8 { bytes in
        let out = UnsafeMutablePointer<CChar>.allocate(capacity: bytes.count + 1)
        bytes.withMemoryRebound(to: CChar.self) { chars in
            out.initialize(from: chars.baseAddress!, count: bytes.count)
        }
        out[bytes.count] = 0
        return out
    }
}

@_cdecl("pevra_compiler_parse_free")
public func pevraCompilerParseFree(_ line: UnsafeMutablePointer<CChar>?) {
    line?.deallocate()
}
