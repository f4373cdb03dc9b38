// Text input: the key input protocols, text fields and the drawn keyboard.
import UIKitCore

@MainActor
public protocol UIKeyInput: AnyObject {
    var hasText: Bool { get }
    func insertText(_ text: String)
    func deleteBackward()
}

@MainActor
public protocol UITextFieldDelegate: AnyObject {
    func textFieldShouldBeginEditing(_ textField: UITextField) -> Bool
    func textFieldDidBeginEditing(_ textField: UITextField)
    func textFieldShouldEndEditing(_ textField: UITextField) -> Bool
    func textFieldDidEndEditing(_ textField: UITextField)
    func textField(_ textField: UITextField, shouldChangeCharactersIn range: NSRange, replacementString string: String) -> Bool
    func textFieldShouldClear(_ textField: UITextField) -> Bool
    func textFieldShouldReturn(_ textField: UITextField) -> Bool
}
extension UITextFieldDelegate {
    public func textFieldShouldBeginEditing(_ textField: UITextField) -> Bool { true }
    public func textFieldDidBeginEditing(_ textField: UITextField) {}
    public func textFieldShouldEndEditing(_ textField: UITextField) -> Bool { true }
    public func textFieldDidEndEditing(_ textField: UITextField) {}
    public func textField(_ textField: UITextField, shouldChangeCharactersIn range: NSRange, replacementString string: String) -> Bool { true }
    public func textFieldShouldClear(_ textField: UITextField) -> Bool { true }
    public func textFieldShouldReturn(_ textField: UITextField) -> Bool { true }
}

public enum UIKeyboardType: Int, Sendable { case `default`, asciiCapable, numbersAndPunctuation, URL, numberPad, phonePad, namePhonePad, emailAddress, decimalPad, twitter, webSearch }
public enum UIReturnKeyType: Int, Sendable { case `default`, go, google, join, next, route, search, send, yahoo, done, emergencyCall, `continue` }
public enum UITextAutocapitalizationType: Int, Sendable { case none, words, sentences, allCharacters }
public enum UITextAutocorrectionType: Int, Sendable { case `default`, no, yes }

@MainActor
open class UITextField: UIControl, UIKeyInput {
    public enum BorderStyle: Int, Sendable { case none, line, bezel, roundedRect }
    public enum ViewMode: Int, Sendable { case never, whileEditing, unlessEditing, always }
    let _label = UILabel()
    open weak var delegate: UITextFieldDelegate?
    open var text: String? = "" { didSet { _refresh() } }
    open var placeholder: String? { didSet { _refresh() } }
    open var font: UIFont? = .systemFont(ofSize: 17) { didSet { _label.font = font; invalidateIntrinsicContentSize() } }
    open var textColor: UIColor? = .label { didSet { _refresh() } }
    open var textAlignment: NSTextAlignment = .natural { didSet { _label.textAlignment = textAlignment } }
    open var borderStyle: BorderStyle = .none { didSet { _refresh() } }
    open var clearButtonMode: ViewMode = .never
    open var keyboardType: UIKeyboardType = .default
    open var returnKeyType: UIReturnKeyType = .default
    open var autocapitalizationType: UITextAutocapitalizationType = .sentences
    open var autocorrectionType: UITextAutocorrectionType = .default
    open var isSecureTextEntry = false { didSet { _refresh() } }
    open var leftView: UIView?
    open var rightView: UIView?
    open var inputAccessoryView: UIView?
    public private(set) var isEditing = false

    override func _didCreate() {
        _label.isUserInteractionEnabled = false
        addSubview(_label)
        _refresh()
    }
    func _refresh() {
        let t = text ?? ""
        if t.isEmpty {
            _label.text = placeholder
            _label.textColor = .placeholderText
        } else {
            _label.text = isSecureTextEntry ? String(repeating: "\u{2022}", count: t.count) : t
            _label.textColor = textColor ?? .label
        }
        if borderStyle == .roundedRect {
            layer.cornerRadius = 5
            layer.borderWidth = 0.5
            layer.borderColor = UIColor.systemGray3.cgColor
        }
        _updateAccessibility()
        setNeedsLayout()
    }
    open override var intrinsicContentSize: CGSize {
        CGSize(width: UIView.noIntrinsicMetric, height: max(34, (font?.lineHeight ?? 21) + 12))
    }
    open override func layoutSubviews() {
        let inset: CGFloat = borderStyle == .none ? 0 : 8
        _label.frame = bounds.insetBy(dx: inset, dy: 0)
    }

    open override var canBecomeFirstResponder: Bool { isEnabled }
    @discardableResult open override func becomeFirstResponder() -> Bool {
        guard !isFirstResponder else { return true }
        guard delegate?.textFieldShouldBeginEditing(self) ?? true, super.becomeFirstResponder() else { return false }
        isEditing = true
        UIRemoteKeyboardWindow.shared.show(for: self)
        sendActions(for: .editingDidBegin)
        delegate?.textFieldDidBeginEditing(self)
        return true
    }
    @discardableResult open override func resignFirstResponder() -> Bool {
        guard isFirstResponder else { return true }
        guard delegate?.textFieldShouldEndEditing(self) ?? true else { return false }
        _ = super.resignFirstResponder()
        isEditing = false
        UIRemoteKeyboardWindow.shared.hide()
        sendActions(for: .editingDidEnd)
        delegate?.textFieldDidEndEditing(self)
        return true
    }
    open override func touchesEnded(_ touches: Set<UITouch>, with event: UIEvent?) {
        super.touchesEnded(touches, with: event)
        if isEnabled { becomeFirstResponder() }
    }

    public var hasText: Bool { !(text ?? "").isEmpty }
    public func insertText(_ string: String) {
        if string == "\n" {
            if delegate?.textFieldShouldReturn(self) ?? true { sendActions(for: .editingDidEndOnExit) }
            return
        }
        let current = text ?? ""
        let range = NSRange(location: current.utf16.count, length: 0)
        guard delegate?.textField(self, shouldChangeCharactersIn: range, replacementString: string) ?? true else { return }
        text = current + string
        sendActions(for: .editingChanged)
    }
    public func deleteBackward() {
        var current = text ?? ""
        guard !current.isEmpty else { return }
        let range = NSRange(location: current.utf16.count - 1, length: 1)
        guard delegate?.textField(self, shouldChangeCharactersIn: range, replacementString: "") ?? true else { return }
        current.removeLast()
        text = current
        sendActions(for: .editingChanged)
    }
    override var _defaultAccessibilityLabel: String? { placeholder }
    override var _defaultAccessibilityValue: String? { isSecureTextEntry ? nil : text }
    override var _defaultAccessibilityTraits: UIAccessibilityTraits { [] }
}

/// The on-screen keyboard: a window above the app's with a key for each letter, space,
/// delete and return. Keys type into the first responder.
@MainActor
public final class UIRemoteKeyboardWindow: UIWindow {
    public static let shared: UIRemoteKeyboardWindow = {
        let w = UIRemoteKeyboardWindow(frame: UIScreen.main.bounds)
        w.windowLevel = UIWindowLevel(10_000_000)
        return w
    }()
    weak var _target: (UIResponder & UIKeyInput)?
    let _board = UIView()
    var _keys: [UIButton] = []
    public static let height: CGFloat = 216

    override func _didCreate() {
        super._didCreate()
        _board.backgroundColor = UIColor(0xD1D3D9, dark: 0x2B2B2B)
        addSubview(_board)
        let rows = ["qwertyuiop", "asdfghjkl", "zxcvbnm"]
        for row in rows {
            for ch in row { _keys.append(_key(String(ch), label: String(ch)) { $0.insertText(String(ch)) }) }
        }
        _keys.append(_key("\u{232B}", label: "delete") { $0.deleteBackward() })
        _keys.append(_key("space", label: "space") { $0.insertText(" ") })
        _keys.append(_key("return", label: "Return") { $0.insertText("\n") })
    }
    func _key(_ title: String, label: String, _ action: @escaping (UIKeyInput) -> Void) -> UIButton {
        let b = UIButton(type: .custom)
        b.setTitle(title, for: .normal)
        b.setTitleColor(.label, for: .normal)
        b.titleLabel?.font = .systemFont(ofSize: title.count == 1 ? 22 : 16)
        b.backgroundColor = UIColor(0xFFFFFF, dark: 0x6B6B6B)
        b.layer.cornerRadius = 5
        b.accessibilityLabel = label
        b.addAction(UIAction { [weak self] _ in if let t = self?._target { action(t) } }, for: .touchUpInside)
        _board.addSubview(b)
        return b
    }
    /// The window covers the keyboard's area only, so touches elsewhere reach the app.
    func show(for target: UIResponder & UIKeyInput) {
        _target = target
        let screen = UIScreen.main.bounds
        let h = UIRemoteKeyboardWindow.height + UIScreen.main.safeAreaInsets.bottom
        frame = CGRect(x: 0, y: screen.height - h, width: screen.width, height: h)
        setNeedsLayout()
        isHidden = false
    }
    override func _screenChanged() {
        super._screenChanged()
        if let t = _target { show(for: t) }
    }
    func hide() {
        _target = nil
        isHidden = true
    }
    /// A field taken off the screen gives up the keyboard. Looked at before each frame, not as the
    /// field leaves its window: a view rebuilt in place (as SwiftUI's fields are) leaves its window
    /// and comes back within one turn, and keeps its keyboard.
    func _dropTargetOffScreen() {
        guard !isHidden else { return }
        guard let target = _target else { return hide() }
        guard let view = target as? UIView, view.window == nil else { return }
        _ = view.resignFirstResponder()
        if _target === target { hide() }
    }
    public override func layoutSubviews() {
        let b = bounds
        _board.frame = b
        let keyW = (b.width - 6 * 11) / 10, keyH: CGFloat = 42, gap: CGFloat = 6
        let rows = [10, 9, 7]
        var i = 0
        for (r, count) in rows.enumerated() {
            let rowWidth = CGFloat(count) * keyW + CGFloat(count - 1) * gap
            var x = (b.width - rowWidth) / 2
            let y = 8 + CGFloat(r) * (keyH + 12)
            for _ in 0..<count {
                _keys[i].frame = CGRect(x: x, y: y, width: keyW, height: keyH)
                x += keyW + gap
                i += 1
            }
        }
        let y = 8 + 3 * (keyH + 12)
        _keys[i].frame = CGRect(x: b.width - 6 - keyW * 1.5, y: 8 + 2 * (keyH + 12), width: keyW * 1.5, height: keyH)
        _keys[i + 1].frame = CGRect(x: 6 + keyW * 2.5, y: y, width: b.width - 12 - keyW * 5, height: keyH)
        _keys[i + 2].frame = CGRect(x: b.width - 6 - keyW * 2.5, y: y, width: keyW * 2.5, height: keyH)
    }
}

extension UIResponder {
    /// The keyboard layout guide's height: the keyboard's while it shows.
    static var _keyboardHeight: CGFloat { UIRemoteKeyboardWindow.shared.isHidden ? 0 : UIRemoteKeyboardWindow.height }
}
