// The app's `#Preview` blocks: the catalogue read from the loaded images, and one preview shown full
// screen over the app. This is the runtime's Swift part (casts to the registry protocol, mirrors and
// `makePreview()` need Swift); the runtime loads it beside itself the first time a preview command runs
// and calls the C entry points at the end of this file, on the main thread. Answers are JSON text.
import DeveloperToolsSupport
import Glibc
import SwiftUI
import UIKit

@MainActor
enum Previews {
    struct Entry {
        let type: any PreviewRegistry.Type
        let fileID: String
        let line: Int
        let image: Int
        var file: String { fileID.split(separator: "/").last.map(String.init) ?? fileID }
        var module: String { fileID.split(separator: "/", omittingEmptySubsequences: true).first.map(String.init) ?? "" }
    }

    enum Kind: String, Hashable {
        case swiftui = "SwiftUI"
        case viewController = "view controller"
        case view = "UIView"
        case unknown = "unknown"
    }

    /// How SwiftUI's preview body is laid out: one view held type-erased (three words of storage, the
    /// type and its conformance: 40 bytes).
    struct ViewBody {
        var body: any View
    }

    struct Shown {
        let fileID: String
        let ordinal: Int
    }

    typealias Triple = (ok: Bool, text: String, extra: [(String, JSONValue)])

    static var shown: Shown?
    static var window: UIWindow?

    // MARK: catalogue

    static func current() -> [Entry] {
        var entries: [Entry] = []
        for record in previewTypeRecords() {
            guard let address = record.metadata, address != 0,
                  let pointer = UnsafeRawPointer(bitPattern: UInt(address)) else { continue }
            let type = unsafeBitCast(pointer, to: Any.Type.self)
            guard let registry = type as? any PreviewRegistry.Type else { continue }
            entries.append(Entry(type: registry, fileID: registry.fileID, line: registry.line, image: record.image))
        }
        // A file's previews come from the newest image that has any for it.
        var newest: [String: Int] = [:]
        for e in entries { newest[e.fileID] = max(newest[e.fileID] ?? 0, e.image) }
        entries = entries.filter { $0.image == newest[$0.fileID] }
        entries.sort { a, b in
            if a.fileID != b.fileID { return codePointsLess(a.fileID, b.fileID) }
            return a.line < b.line
        }
        return entries
    }

    static func filter(_ entries: [Entry], file: String?) -> [Entry] {
        guard let file, !file.isEmpty else { return entries }
        let needle = (file.split(separator: "/").last.map(String.init) ?? "").lowercased()
        let whole = file.lowercased()
        let exact = entries.filter { $0.file.lowercased() == needle || $0.fileID.lowercased() == whole }
        if !exact.isEmpty {
            let inModule = exact.filter { !$0.module.isEmpty && file.contains("/" + $0.module + "/") }
            return inModule.isEmpty ? exact : inModule
        }
        let loose = needle.replacingAll(".swift", with: "")
        return entries.filter { $0.fileID.lowercased().contains(loose) }
    }

    static func list(file: String?) -> Triple {
        let all = current()
        let listed = filter(all, file: file)
        var groups: [(fileID: String, entries: [Entry])] = []
        for e in listed {
            if let i = groups.firstIndex(where: { $0.fileID == e.fileID }) { groups[i].entries.append(e) }
            else { groups.append((e.fileID, [e])) }
        }
        groups.sort { codePointsLess($0.fileID, $1.fileID) }
        var items: [JSONValue] = []
        var lines: [String] = []
        for group in groups {
            for (ordinal, entry) in group.entries.enumerated() {
                let description = describe(entry, ordinal: ordinal)
                items.append(.object(description))
                var line = group.fileID + ":" + String(entry.line)
                if case .string(let name)? = description.first(where: { $0.0 == "name" })?.1, !name.isEmpty {
                    line += " \"" + name + "\""
                }
                var kind = "?"
                if case .string(let k)? = description.first(where: { $0.0 == "kind" })?.1 { kind = k }
                line += " [" + kind + "]"
                if group.entries.count > 1 { line += " index " + String(ordinal) }
                lines.append(line)
            }
        }
        let text: String
        if items.isEmpty {
            if let file {
                text = "no #Preview in a file matching \"" + file + "\" (" + String(all.count) + " previews in the app)"
            } else {
                text = "the app has no #Preview blocks in its build"
            }
        } else {
            var header = String(items.count) + " preview" + (items.count == 1 ? "" : "s")
            if file == nil { header += " in " + String(Set(listed.map(\.fileID)).count) + " files" }
            text = ([header] + lines.prefix(300)).joined(separator: "\n")
        }
        return (true, text, [("previews", .array(items))])
    }

    static func describe(_ entry: Entry, ordinal: Int) -> [(String, JSONValue)] {
        var out: [(String, JSONValue)] = [
            ("fileID", .string(entry.fileID)), ("file", .string(entry.file)), ("module", .string(entry.module)),
            ("line", .int(entry.line)), ("index", .int(ordinal)),
        ]
        if let preview = try? entry.type.makePreview() {
            out.append(("name", .string(name(preview) ?? "")))
            out.append(("kind", .string(kind(preview).rawValue)))
        }
        return out
    }

    nonisolated static func child(_ value: Any, _ path: [String]) -> Any? {
        var current = value
        for name in path {
            guard let next = Mirror(reflecting: current).children.first(where: { $0.label == name }) else { return nil }
            current = next.value
        }
        return current
    }

    static func makeBody(_ preview: Preview) -> Any? {
        child(preview, ["dataSource", "preview", "structure", "singlePreview", "makeBody"])
    }

    static func name(_ preview: Preview) -> String? {
        guard let optional = child(preview, ["displayName"]) else { return nil }
        return Mirror(reflecting: optional).children.first?.value as? String
    }

    static func kind(_ preview: Preview) -> Kind {
        guard let body = makeBody(preview) else { return .unknown }
        if body is @MainActor () -> UIViewController { return .viewController }
        if body is @MainActor () -> UIView { return .view }
        if typeName(of: body).contains("ViewPreviewBody") { return .swiftui }
        return .unknown
    }

    static func controller(for preview: Preview) -> (UIViewController?, String) {
        guard let body = makeBody(preview) else {
            return (nil, "this preview isn't a single body (a multi-preview), which Pevra can't show yet")
        }
        if let make = body as? @MainActor () -> UIViewController { return (make(), "") }
        if let make = body as? @MainActor () -> UIView {
            let controller = UIViewController()
            let view = make()
            controller.view.backgroundColor = .systemBackground
            view.translatesAutoresizingMaskIntoConstraints = false
            controller.view.addSubview(view)
            NSLayoutConstraint.activate([
                view.centerXAnchor.constraint(equalTo: controller.view.centerXAnchor),
                view.centerYAnchor.constraint(equalTo: controller.view.centerYAnchor),
                view.widthAnchor.constraint(lessThanOrEqualTo: controller.view.widthAnchor),
                view.heightAnchor.constraint(lessThanOrEqualTo: controller.view.heightAnchor),
            ])
            return (controller, "")
        }
        if typeName(of: body).contains("ViewPreviewBody"), viewBodyMatches,
           let made = callAsViewBody(body) {
            return (UIHostingController(rootView: AnyView(made.body)), "")
        }
        return (nil, "an unknown kind of preview (" + typeName(of: body) + ")")
    }

    /// Whether SwiftUI's preview body has the layout `ViewBody` reads it in.
    static let viewBodyMatches: Bool = {
        guard let metadata = dlsym(UnsafeMutableRawPointer(bitPattern: 0), "$s7SwiftUI15ViewPreviewBodyVN") else {
            return false
        }
        // The value witness table sits just before the type record; its size follows eight functions.
        let witnesses = metadata.load(fromByteOffset: -8, as: UnsafeRawPointer.self)
        return witnesses.load(fromByteOffset: 64, as: Int.self) == MemoryLayout<ViewBody>.size
    }()

    // MARK: presentation

    static func show(file: String?, index: Int?, name wanted: String?, keyWindow: UIWindow?) -> Triple {
        let entries = filter(current(), file: file)
        if entries.isEmpty {
            if let file {
                return (false, "no #Preview in a file matching \"" + file + "\"; pevra_preview with action list shows them", [])
            }
            return (false, "file: the file whose #Preview to show", [])
        }
        let files = Set(entries.map(\.fileID)).sorted(by: codePointsLess)
        guard files.count == 1 else {
            return (false, "\"" + (file ?? "") + "\" matches " + String(files.count) + " files: "
                        + files.prefix(8).joined(separator: ", ") + "; name one", [])
        }
        let candidates = entries.filter { $0.fileID == files[0] }
        var ordinal = min(max(index ?? 0, 0), candidates.count - 1)
        if let wanted, !wanted.isEmpty {
            for (i, candidate) in candidates.enumerated() {
                guard let preview = try? candidate.type.makePreview(), let title = name(preview) else { continue }
                if title.localizedLowercase.contains(wanted.localizedLowercase) {
                    ordinal = i
                    break
                }
            }
        }
        return present(Shown(fileID: files[0], ordinal: ordinal), entry: candidates[ordinal], of: candidates.count,
                       keyWindow: keyWindow)
    }

    static func present(_ shown: Shown, entry: Entry, of count: Int, keyWindow: UIWindow?) -> Triple {
        let preview: Preview
        do {
            preview = try entry.type.makePreview()
        } catch {
            return (false, "the preview threw: " + String(describing: error), [])
        }
        let (made, reason) = controller(for: preview)
        guard let content = made else { return (false, reason, []) }
        guard let scene = keyWindow?.windowScene
                ?? UIApplication.shared.connectedScenes.compactMap({ $0 as? UIWindowScene }).first else {
            return (false, "the app has no window scene to show it in", [])
        }
        let title = name(preview).flatMap { $0.isEmpty ? nil : $0 } ?? entry.file + ":" + String(entry.line)
        let cover = window ?? UIWindow(windowScene: scene)
        cover.windowLevel = UIWindowLevel(UIWindowLevel.normal.rawValue + 1)
        cover.rootViewController = PreviewHostController(content: content, title: title)
        cover.isHidden = false
        window = cover
        PreviewCover.window = cover
        Previews.shown = shown
        let suffix = count > 1 ? " (" + String(shown.ordinal + 1) + " of " + String(count) + " in the file)" : ""
        return (true, "showing " + entry.fileID + ":" + String(entry.line) + " \"" + title + "\"" + suffix
                    + " over the app; edits reload into it; action close returns to the app",
                [("fileID", .string(entry.fileID)), ("line", .int(entry.line)), ("index", .int(shown.ordinal))])
    }

    static func close() -> Triple {
        guard let cover = window else { return (true, "no preview was showing", []) }
        cover.isHidden = true
        cover.rootViewController = nil
        window = nil
        PreviewCover.window = nil
        shown = nil
        return (true, "preview closed; the app is back", [])
    }

    static func refresh(keyWindow: UIWindow?) -> String? {
        guard let shown else { return nil }
        let candidates = current().filter { $0.fileID == shown.fileID }
        if candidates.isEmpty {
            _ = close()
            return "preview closed: its file has no #Preview any more"
        }
        let ordinal = min(shown.ordinal, candidates.count - 1)
        let r = present(Shown(fileID: shown.fileID, ordinal: ordinal), entry: candidates[ordinal], of: candidates.count,
                        keyWindow: keyWindow)
        return r.ok ? "preview re-made" : "preview: " + r.text
    }

    // MARK: helpers

    private struct Record {
        var metadata: UInt64?
        var image = 0
    }

    /// The runtime's list of preview types in the loaded images.
    private static func previewTypeRecords() -> [Record] {
        typealias Lister = @convention(c) () -> UnsafeMutablePointer<CChar>?
        guard let symbol = dlsym(UnsafeMutableRawPointer(bitPattern: 0), "pevra_previewTypes"),
              let text = unsafeBitCast(symbol, to: Lister.self)() else { return [] }
        defer { free(text) }
        guard case .array(let items)? = JSONValue.parse(String(cString: text)) else { return [] }
        return items.compactMap { item in
            guard case .object(let fields) = item else { return nil }
            var r = Record()
            for (key, value) in fields {
                if key == "metadata", case .number(let n) = value, n >= 0, n < 1.8446744073709552e19 { r.metadata = UInt64(n) }
                if key == "metadata", case .int(let n) = value, n >= 0 { r.metadata = UInt64(n) }
                if key == "metadata", case .unsigned(let n) = value { r.metadata = n }
                if key == "image", case .int(let n) = value { r.image = n }
            }
            return r
        }
    }

    nonisolated static func typeName(of value: Any) -> String {
        String(describing: type(of: value))
    }

    /// Calls a body-making function of exactly a code address and a context as one that returns `ViewBody`.
    private static func callAsViewBody(_ body: Any) -> ViewBody? {
        func open<F>(_ f: F) -> ViewBody? {
            // A value read through a mirror can be an existential holding another one.
            // F is Any here, so the value is that existential itself, opened one level down.
            if F.self == Any.self { return _openExistential(unsafeBitCast(f, to: Any.self), do: open) }
            guard MemoryLayout<F>.size == 16 else { return nil }
            let make = unsafeBitCast(f, to: (@MainActor () -> ViewBody).self)
            return make()
        }
        return _openExistential(body, do: open)
    }
}

/// The window that covers the app while a preview shows; inspection treats what lies below it as hidden.
@MainActor
enum PreviewCover {
    static var window: UIWindow?
}

/// The screen a preview is shown in: the preview edge to edge and a button near the bottom that closes it.
final class PreviewHostController: UIViewController {
    let content: UIViewController
    let titleText: String

    init(content: UIViewController, title: String) {
        self.content = content
        self.titleText = title
        super.init(nibName: nil, bundle: nil)
    }

    required init?(coder: NSCoder) { nil }

    override func viewDidLoad() {
        super.viewDidLoad()
        view.backgroundColor = .systemBackground
        addChild(content)
        content.view.frame = view.bounds
        content.view.autoresizingMask = [.flexibleWidth, .flexibleHeight]
        view.addSubview(content.view)
        content.didMove(toParent: self)

        var configuration = UIButton.Configuration.filled()
        configuration.title = "Preview \u{00B7} " + titleText
        configuration.image = UIImage(systemName: "xmark.circle.fill")
        configuration.imagePlacement = .trailing
        configuration.imagePadding = 6
        configuration.cornerStyle = .capsule
        configuration.baseBackgroundColor = UIColor.label.withAlphaComponent(0.75)
        configuration.baseForegroundColor = .systemBackground
        configuration.contentInsets = NSDirectionalEdgeInsets(top: 4, leading: 10, bottom: 4, trailing: 8)
        configuration.titleTextAttributesTransformer = UIConfigurationTextAttributesTransformer { incoming in
            var outgoing = incoming
            outgoing.font = UIFont.systemFont(ofSize: 11, weight: .semibold)
            return outgoing
        }
        configuration.titleLineBreakMode = .byTruncatingMiddle
        let button = UIButton(configuration: configuration, primaryAction: UIAction(title: "") { _ in
            MainActor.assumeIsolated { _ = Previews.close() }
        })
        button.accessibilityLabel = "Close preview"
        button.accessibilityIdentifier = "pevra.preview.close"
        button.translatesAutoresizingMaskIntoConstraints = false
        view.addSubview(button)
        NSLayoutConstraint.activate([
            button.centerXAnchor.constraint(equalTo: view.centerXAnchor),
            button.bottomAnchor.constraint(equalTo: view.safeAreaLayoutGuide.bottomAnchor, constant: -4),
            button.widthAnchor.constraint(lessThanOrEqualTo: view.widthAnchor, multiplier: 0.8),
        ])
    }
}

// MARK: JSON text in and out

enum JSONValue {
    case string(String), int(Int), unsigned(UInt64), number(Double), bool(Bool), null
    case array([JSONValue]), object([(String, JSONValue)])

    var text: String {
        switch self {
        case .string(let s): return JSONValue.quote(s)
        case .int(let n): return String(n)
        case .unsigned(let n): return String(n)
        case .number(let n): return n.isFinite ? String(n) : "null"
        case .bool(let b): return b ? "true" : "false"
        case .null: return "null"
        case .array(let items): return "[" + items.map(\.text).joined(separator: ",") + "]"
        case .object(let fields):
            return "{" + fields.map { JSONValue.quote($0.0) + ":" + $0.1.text }.joined(separator: ",") + "}"
        }
    }

    static func quote(_ s: String) -> String {
        var out = "\""
        for u in s.unicodeScalars {
            switch u {
            case "\"": out += "\\\""
            case "\\": out += "\\\\"
            case "\n": out += "\\n"
            case "\r": out += "\\r"
            case "\t": out += "\\t"
            default:
                if u.value < 0x20 {
                    let hex = String(u.value, radix: 16)
                    out += "\\u" + String(repeating: "0", count: 4 - hex.count) + hex
                } else {
                    out.unicodeScalars.append(u)
                }
            }
        }
        return out + "\""
    }

    /// Reads the runtime's own answers: objects, arrays, numbers, strings without escapes beyond the basic ones.
    static func parse(_ text: String) -> JSONValue? {
        var bytes = Array(text.utf8)[...]
        let value = parseValue(&bytes)
        skipSpace(&bytes)
        return bytes.isEmpty ? value : nil
    }

    private static func skipSpace(_ b: inout ArraySlice<UInt8>) {
        while let c = b.first, c == 0x20 || c == 0x0a || c == 0x0d || c == 0x09 { b.removeFirst() }
    }

    private static func parseValue(_ b: inout ArraySlice<UInt8>) -> JSONValue? {
        skipSpace(&b)
        guard let c = b.first else { return nil }
        switch c {
        case UInt8(ascii: "["):
            b.removeFirst()
            var items: [JSONValue] = []
            skipSpace(&b)
            if b.first == UInt8(ascii: "]") { b.removeFirst(); return .array(items) }
            while true {
                guard let v = parseValue(&b) else { return nil }
                items.append(v)
                skipSpace(&b)
                guard let d = b.popFirst() else { return nil }
                if d == UInt8(ascii: "]") { return .array(items) }
                if d != UInt8(ascii: ",") { return nil }
            }
        case UInt8(ascii: "{"):
            b.removeFirst()
            var fields: [(String, JSONValue)] = []
            skipSpace(&b)
            if b.first == UInt8(ascii: "}") { b.removeFirst(); return .object(fields) }
            while true {
                skipSpace(&b)
                guard case .string(let key)? = parseValue(&b) else { return nil }
                skipSpace(&b)
                guard b.popFirst() == UInt8(ascii: ":"), let v = parseValue(&b) else { return nil }
                fields.append((key, v))
                skipSpace(&b)
                guard let d = b.popFirst() else { return nil }
                if d == UInt8(ascii: "}") { return .object(fields) }
                if d != UInt8(ascii: ",") { return nil }
            }
        case UInt8(ascii: "\""):
            b.removeFirst()
            var out: [UInt8] = []
            while let d = b.popFirst() {
                if d == UInt8(ascii: "\"") { return .string(String(decoding: out, as: UTF8.self)) }
                if d == UInt8(ascii: "\\") {
                    guard let e = b.popFirst() else { return nil }
                    switch e {
                    case UInt8(ascii: "n"): out.append(0x0a)
                    case UInt8(ascii: "t"): out.append(0x09)
                    case UInt8(ascii: "r"): out.append(0x0d)
                    default: out.append(e)
                    }
                } else {
                    out.append(d)
                }
            }
            return nil
        case UInt8(ascii: "t"), UInt8(ascii: "f"), UInt8(ascii: "n"):
            var word: [UInt8] = []
            while let d = b.first, d >= UInt8(ascii: "a"), d <= UInt8(ascii: "z") { word.append(d); b.removeFirst() }
            switch String(decoding: word, as: UTF8.self) {
            case "true": return .bool(true)
            case "false": return .bool(false)
            case "null": return .null
            default: return nil
            }
        default:
            var word: [UInt8] = []
            while let d = b.first, (d >= UInt8(ascii: "0") && d <= UInt8(ascii: "9")) || d == UInt8(ascii: "-")
                    || d == UInt8(ascii: "+") || d == UInt8(ascii: ".") || d == UInt8(ascii: "e") || d == UInt8(ascii: "E") {
                word.append(d)
                b.removeFirst()
            }
            let s = String(decoding: word, as: UTF8.self)
            if let n = Int(s) { return .int(n) }
            if let n = UInt64(s) { return .unsigned(n) }
            if let n = Double(s) { return .number(n) }
            return nil
        }
    }
}

private func codePointsLess(_ a: String, _ b: String) -> Bool {
    a.unicodeScalars.lexicographicallyPrecedes(b.unicodeScalars)
}

extension String {
    fileprivate func replacingAll(_ target: String, with replacement: String) -> String {
        guard !target.isEmpty else { return self }
        var out = ""
        var rest = self[...]
        while let range = rest.range(of: target) {
            out += rest[..<range.lowerBound] + replacement
            rest = rest[range.upperBound...]
        }
        return out + rest
    }
}

// MARK: C entry points (main thread only)

private func answer(_ triple: Previews.Triple) -> String {
    JSONValue.object([("ok", .bool(triple.ok)), ("text", .string(triple.text)), ("extra", .object(triple.extra))]).text
}

private func optionalString(_ p: UnsafePointer<CChar>?) -> String? { p.map { String(cString: $0) } }

@MainActor
private func window(_ address: UInt) -> UIWindow? {
    guard let p = UnsafeMutableRawPointer(bitPattern: address) else { return nil }
    return Unmanaged<AnyObject>.fromOpaque(p).takeUnretainedValue() as? UIWindow
}

@_cdecl("pevra_previews_list")
public func pevraPreviewsList(_ file: UnsafePointer<CChar>?) -> UnsafeMutablePointer<CChar> {
    let file = optionalString(file)
    return strdup(MainActor.assumeIsolated { answer(Previews.list(file: file)) })
}

@_cdecl("pevra_previews_show")
public func pevraPreviewsShow(_ file: UnsafePointer<CChar>?, _ hasIndex: Int32, _ index: Int64,
                              _ name: UnsafePointer<CChar>?, _ keyWindow: UnsafeMutableRawPointer?) -> UnsafeMutablePointer<CChar> {
    let file = optionalString(file), name = optionalString(name)
    let index = hasIndex != 0 ? Int(index) : nil
    let key = UInt(bitPattern: keyWindow)
    return strdup(MainActor.assumeIsolated {
        answer(Previews.show(file: file, index: index, name: name, keyWindow: window(key)))
    })
}

@_cdecl("pevra_previews_close")
public func pevraPreviewsClose() -> UnsafeMutablePointer<CChar> {
    strdup(MainActor.assumeIsolated { answer(Previews.close()) })
}

/// The note for the re-render step, or null when no preview is shown.
@_cdecl("pevra_previews_refresh")
public func pevraPreviewsRefresh(_ keyWindow: UnsafeMutableRawPointer?) -> UnsafeMutablePointer<CChar>? {
    let key = UInt(bitPattern: keyWindow)
    return MainActor.assumeIsolated { Previews.refresh(keyWindow: window(key)) }.map { strdup($0) }
}

/// The cover window while a preview shows (unretained), or null.
@_cdecl("pevra_previews_cover")
public func pevraPreviewsCover() -> UnsafeMutableRawPointer? {
    UnsafeMutableRawPointer(bitPattern: MainActor.assumeIsolated {
        PreviewCover.window.map { UInt(bitPattern: Unmanaged.passUnretained($0).toOpaque()) } ?? 0
    })
}
