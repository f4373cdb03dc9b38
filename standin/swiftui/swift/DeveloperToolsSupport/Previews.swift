// What `#Preview` registers. Each use becomes a type conforming to `PreviewRegistry`; tools find
// those types among the loaded images' conformances and read a `Preview` by its stored properties.

/// One `#Preview` block.
public protocol PreviewRegistry {
    static var fileID: String { get }
    static var line: Int { get }
    static var column: Int { get }
    @MainActor static func makePreview() throws -> Preview
}

/// A preview: its display name and where its body comes from.
public struct Preview {
    public let displayName: String?
    let dataSource: PreviewDataSource

    /// A single body; `makeBody` is a main-actor function taking nothing (its result is the view,
    /// view controller or SwiftUI body the preview shows).
    public init(_name name: String?, makeBody: Any) {
        displayName = name
        dataSource = PreviewDataSource(preview: PreviewSource(structure: .singlePreview(SinglePreview(makeBody: makeBody))))
    }

    /// Several previews shown together.
    public init(_name name: String?, previews: [Preview]) {
        displayName = name
        dataSource = PreviewDataSource(preview: PreviewSource(structure: .multiPreview(previews)))
    }

    /// The body-making function of a single preview, nil for a multi-preview.
    public var _makeBody: Any? {
        if case .singlePreview(let single) = dataSource.preview.structure { return single.makeBody }
        return nil
    }
}

struct PreviewDataSource {
    let preview: PreviewSource
}

struct PreviewSource {
    let structure: PreviewStructure
}

enum PreviewStructure {
    case singlePreview(SinglePreview)
    case multiPreview([Preview])
}

struct SinglePreview {
    let makeBody: Any
}


/// A preview made from a closure that throws while building, for registries written by hand.
public struct PreviewError: Error, CustomStringConvertible {
    public let description: String
    public init(_ description: String) { self.description = description }
}
