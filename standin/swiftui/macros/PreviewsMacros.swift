// `#Preview`: each use becomes a uniquely named registry type that the preview catalogue finds
// among the app's protocol conformances. The body closure is passed on as written, so an error
// in it is reported at the person's own line.
import SwiftSyntax
import SwiftSyntaxBuilder
import SwiftSyntaxMacros

public struct PreviewMacro: DeclarationMacro {
    public static func expansion(of node: some FreestandingMacroExpansionSyntax,
                                 in context: some MacroExpansionContext) throws -> [DeclSyntax] {
        let name = context.makeUniqueName("PreviewRegistry")
        var fileID: ExprSyntax = "#fileID"
        var line: ExprSyntax = "#line"
        var column: ExprSyntax = "#column"
        if let at = context.location(of: node, at: .afterLeadingTrivia, filePathMode: .fileID) {
            fileID = at.file
            line = at.line
            column = at.column
        }
        var arguments = node.arguments
        if let body = node.trailingClosure {
            if var last = arguments.last {
                last.trailingComma = .commaToken()
                arguments = LabeledExprListSyntax(arguments.dropLast() + [last])
            }
            arguments.append(LabeledExprSyntax(label: "body", expression: ExprSyntax(body)))
        }
        for extra in node.additionalTrailingClosures {
            if var last = arguments.last {
                last.trailingComma = .commaToken()
                arguments = LabeledExprListSyntax(arguments.dropLast() + [last])
            }
            arguments.append(LabeledExprSyntax(label: extra.label.text, expression: ExprSyntax(extra.closure)))
        }
        return ["""
            struct \(name): DeveloperToolsSupport.PreviewRegistry {
                static var fileID: String { \(fileID) }
                static var line: Int { \(line) }
                static var column: Int { \(column) }
                @MainActor static func makePreview() throws -> DeveloperToolsSupport.Preview {
                    DeveloperToolsSupport.Preview(\(arguments))
                }
            }
            """]
    }
}
