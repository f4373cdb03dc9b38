// The toolkit classes' member tables: members under their platform selector names, for tools
// that find and call members by name (there is no Objective-C runtime here).
import UIKitCore

typealias MemberBody = @MainActor (AnyObject, [uik_value]) -> uik_value?

final class _MemberBox {
    let body: MemberBody
    init(_ body: @escaping MemberBody) { self.body = body }
}

@MainActor
enum MemberTables {
    static var installed = false
    static var boxes: [_MemberBox] = []

    static func int(_ n: Int) -> uik_value { var v = uik_value(); v.type = Int32(UIK_VALUE_INT.rawValue); v.i = Int64(n); return v }
    static func value(_ b: Bool) -> uik_value { var v = uik_value(); v.type = Int32(UIK_VALUE_BOOL.rawValue); v.i = b ? 1 : 0; return v }
    static func value(_ d: Double) -> uik_value { var v = uik_value(); v.type = Int32(UIK_VALUE_DOUBLE.rawValue); v.d = d; return v }
    static func value(_ s: String?) -> uik_value {
        var v = uik_value()
        guard let s else { return v }
        v.type = Int32(UIK_VALUE_STRING.rawValue)
        v.s = uik_keep_string(s)
        return v
    }
    static func value(_ o: AnyObject?) -> uik_value {
        var v = uik_value()
        guard let o else { return v }
        v.type = Int32(UIK_VALUE_OBJECT.rawValue)
        v.object = Unmanaged.passUnretained(o).toOpaque()
        return v
    }
    static func value(_ r: CGRect) -> uik_value {
        var v = uik_value()
        v.type = Int32(UIK_VALUE_RECT.rawValue)
        v.rect = uik_rect(x: r.minX, y: r.minY, width: r.width, height: r.height)
        return v
    }
    static func value(_ p: CGPoint) -> uik_value {
        var v = uik_value()
        v.type = Int32(UIK_VALUE_POINT.rawValue)
        v.rect = uik_rect(x: p.x, y: p.y, width: 0, height: 0)
        return v
    }
    static func string(_ v: uik_value) -> String? { v.type == Int32(UIK_VALUE_STRING.rawValue) && v.s != nil ? String(cString: v.s) : nil }
    static func bool(_ v: uik_value) -> Bool { v.i != 0 || v.d != 0 }
    static func point(_ v: uik_value) -> CGPoint { CGPoint(x: v.rect.x, y: v.rect.y) }
    static func object<T: AnyObject>(_ v: uik_value, _: T.Type) -> T? {
        guard v.type == Int32(UIK_VALUE_OBJECT.rawValue), let p = v.object else { return nil }
        return Unmanaged<AnyObject>.fromOpaque(p).takeUnretainedValue() as? T
    }

    static func add<T: AnyObject>(_ cls: T.Type, _ selector: String, _ arity: Int, _ body: @escaping @MainActor (T, [uik_value]) -> uik_value?) {
        let box = _MemberBox { object, args in
            guard let me = object as? T else { return nil }
            return body(me, args)
        }
        boxes.append(box)
        let fn: uik_member_fn = { selfPointer, args, count, result, context in
            guard let selfPointer, let context else { return 0 }
            return MainActor.assumeIsolated {
                let box = Unmanaged<_MemberBox>.fromOpaque(context).takeUnretainedValue()
                let object = Unmanaged<AnyObject>.fromOpaque(selfPointer).takeUnretainedValue()
                let list = args.map { Array(UnsafeBufferPointer(start: $0, count: count)) } ?? []
                guard let v = box.body(object, list) else { return 0 }
                result?.pointee = v
                return 1
            }
        }
        let metadata = unsafeBitCast(cls as AnyClass, to: UnsafeRawPointer.self)
        // Members check their own arity; a call with the wrong count answers 0.
        let checked = _MemberBox { object, args in args.count == arity ? box.body(object, args) : nil }
        boxes.append(checked)
        uik_add_member(metadata, selector, fn, Unmanaged.passUnretained(checked).toOpaque())
    }

    static func installOnce() {
        guard !installed else { return }
        installed = true
        // The core's calls into the toolkit are in place from the first object on.
        UIApplication._installCallbacks()
        let none = uik_value()
        // Views
        add(UIView.self, "frame", 0) { v, _ in value(v.frame) }
        add(UIView.self, "setFrame:", 1) { v, a in v.frame = CGRect(x: a[0].rect.x, y: a[0].rect.y, width: a[0].rect.width, height: a[0].rect.height); return none }
        add(UIView.self, "bounds", 0) { v, _ in value(v.bounds) }
        add(UIView.self, "superview", 0) { v, _ in value(v.superview) }
        add(UIView.self, "window", 0) { v, _ in value(v.window) }
        add(UIView.self, "isHidden", 0) { v, _ in value(v.isHidden) }
        add(UIView.self, "setHidden:", 1) { v, a in v.isHidden = bool(a[0]); return none }
        add(UIView.self, "alpha", 0) { v, _ in value(Double(v.alpha)) }
        add(UIView.self, "setAlpha:", 1) { v, a in v.alpha = a[0].d; return none }
        add(UIView.self, "setNeedsLayout", 0) { v, _ in v.setNeedsLayout(); return none }
        add(UIView.self, "layoutIfNeeded", 0) { v, _ in v.layoutIfNeeded(); return none }
        add(UIView.self, "layoutSubviews", 0) { v, _ in v.layoutSubviews(); return none }
        add(UIView.self, "hitTest:withEvent:", 2) { v, a in value(v.hitTest(point(a[0]), with: nil)) }
        add(UIView.self, "_hitTestWithContext:", 1) { v, a in value(v.hitTest(point(a[0]), with: nil)) }
        add(UIView.self, "endEditing:", 1) { v, _ in value(UIResponder._first.map { f in (f as? UIView)?.isDescendant(of: v) == true && f.resignFirstResponder() } ?? true) }
        add(UIView.self, "accessibilityIdentifier", 0) { v, _ in value(v.accessibilityIdentifier) }
        add(UIView.self, "setAccessibilityIdentifier:", 1) { v, a in v.accessibilityIdentifier = string(a[0]); return none }
        add(UIView.self, "accessibilityLabel", 0) { v, _ in value(v.accessibilityLabel) }
        add(UIView.self, "intrinsicContentSize", 0) { v, _ in value(CGRect(origin: .zero, size: v.intrinsicContentSize)) }
        add(UIView.self, "sizeThatFits:", 1) { v, a in value(CGRect(origin: .zero, size: v.sizeThatFits(CGSize(width: a[0].rect.x, height: a[0].rect.y)))) }
        // Accessibility containers and their elements.
        add(UIView.self, "accessibilityElementCount", 0) { v, _ in var r = uik_value(); r.type = Int32(UIK_VALUE_INT.rawValue); r.i = Int64(v.accessibilityElementCount()); return r }
        add(UIView.self, "accessibilityElementAtIndex:", 1) { v, a in value(v.accessibilityElement(at: Int(a[0].i)) as AnyObject?) }
        add(UIView.self, "isAccessibilityElement", 0) { v, _ in value(v.isAccessibilityElement) }
        // The list itself, so readers can tell an absent list (-1) and entries that are no objects.
        add(UIView.self, "_accessibilityElementsCount", 0) { v, _ in var r = uik_value(); r.type = Int32(UIK_VALUE_INT.rawValue); r.i = Int64(v.accessibilityElements?.count ?? -1); return r }
        add(UIView.self, "_accessibilityElementsEntry:", 1) { v, a in
            guard let list = v.accessibilityElements, a[0].i >= 0, a[0].i < list.count else { return none }
            let entry = list[Int(a[0].i)]
            return Swift.type(of: entry) is AnyClass ? value(entry as AnyObject) : none
        }
        // Tab bar items stand for their buttons.
        add(UITabBarItem.self, "title", 0) { i, _ in value(i.title) }
        add(UITabBarItem.self, "isAccessibilityElement", 0) { i, _ in value(i._button != nil) }
        add(UITabBarItem.self, "accessibilityLabel", 0) { i, _ in value(i.accessibilityLabel) }
        add(UITabBarItem.self, "accessibilityIdentifier", 0) { i, _ in value(i.accessibilityIdentifier) }
        add(UITabBarItem.self, "accessibilityValue", 0) { i, _ in value(i.badgeValue) }
        add(UITabBarItem.self, "accessibilityTraits", 0) { i, _ in var r = uik_value(); r.type = Int32(UIK_VALUE_INT.rawValue); r.i = Int64(bitPattern: (i._button?.accessibilityTraits ?? .button).rawValue); return r }
        add(UITabBarItem.self, "accessibilityFrame", 0) { i, _ in value(i._button.map { $0.convert($0.bounds, to: nil) } ?? .zero) }
        add(UITabBarItem.self, "accessibilityContainer", 0) { i, _ in value(i._button?.superview) }
        add(UIAccessibilityElement.self, "isAccessibilityElement", 0) { e, _ in value(e.isAccessibilityElement) }
        add(UIAccessibilityElement.self, "accessibilityLabel", 0) { e, _ in value(e.accessibilityLabel) }
        add(UIAccessibilityElement.self, "accessibilityValue", 0) { e, _ in value(e.accessibilityValue) }
        add(UIAccessibilityElement.self, "accessibilityIdentifier", 0) { e, _ in value(e.accessibilityIdentifier) }
        add(UIAccessibilityElement.self, "accessibilityTraits", 0) { e, _ in var r = uik_value(); r.type = Int32(UIK_VALUE_INT.rawValue); r.i = Int64(bitPattern: e.accessibilityTraits.rawValue); return r }
        add(UIAccessibilityElement.self, "accessibilityFrame", 0) { e, _ in value(e.accessibilityFrame) }
        add(UIAccessibilityElement.self, "accessibilityContainer", 0) { e, _ in value(e.accessibilityContainer) }
        add(UIView.self, "hasAmbiguousLayout", 0) { v, _ in value(v.hasAmbiguousLayout) }
        add(UIView.self, "_autolayoutTrace", 0) { v, _ in value(v._autolayoutTrace()) }
        add(UIView.self, "layer", 0) { v, _ in value(v.layer) }
        add(CALayer.self, "setSpeed:", 1) { l, a in l.speed = Float(a[0].d); return none }
        add(CALayer.self, "speed", 0) { l, _ in value(Double(l.speed)) }
        // Text
        add(UILabel.self, "text", 0) { v, _ in value(v.text) }
        add(UILabel.self, "setText:", 1) { v, a in v.text = string(a[0]); return none }
        add(UILabel.self, "numberOfLines", 0) { v, _ in var r = uik_value(); r.type = Int32(UIK_VALUE_INT.rawValue); r.i = Int64(v.numberOfLines); return r }
        add(UILabel.self, "adjustsFontSizeToFitWidth", 0) { v, _ in value(v.adjustsFontSizeToFitWidth) }
        add(UILabel.self, "font", 0) { v, _ in value(v.font) }
        add(UIFont.self, "pointSize", 0) { f, _ in value(Double(f.pointSize)) }
        // The bold symbolic trait (1 << 1) from the weight, as the system font sets it.
        add(UIFont.self, "symbolicTraits", 0) { f, _ in var r = uik_value(); r.type = Int32(UIK_VALUE_INT.rawValue); r.i = f.weight.rawValue >= UIFont.Weight.bold.rawValue ? 2 : 0; return r }
        add(UITextField.self, "text", 0) { v, _ in value(v.text) }
        add(UITextField.self, "setText:", 1) { v, a in v.text = string(a[0]); return none }
        add(UITextField.self, "insertText:", 1) { v, a in v.insertText(string(a[0]) ?? ""); return none }
        add(UITextField.self, "deleteBackward", 0) { v, _ in v.deleteBackward(); return none }
        add(UITextField.self, "hasText", 0) { v, _ in value(v.hasText) }
        add(UITextField.self, "selectAll:", 1) { _, _ in none }
        add(UITextField.self, "delegate", 0) { v, _ in value(v.delegate as AnyObject?) }
        // Protocol methods answered the way a message to the delegate would be: by those that adopt it.
        add(UIResponder.self, "textFieldShouldReturn:", 1) { r, a in
            guard let d = r as? UITextFieldDelegate, let p = a[0].object,
                  let f = Unmanaged<AnyObject>.fromOpaque(p).takeUnretainedValue() as? UITextField else { return nil }
            return value(d.textFieldShouldReturn(f))
        }
        add(UITextField.self, "placeholder", 0) { v, _ in value(v.placeholder) }
        // Scroll views; the insets travel as a rect of (top, left, bottom, right).
        add(UIScrollView.self, "contentOffset", 0) { v, _ in value(v.contentOffset) }
        add(UIScrollView.self, "contentSize", 0) { v, _ in value(CGRect(origin: .zero, size: v.contentSize)) }
        add(UIScrollView.self, "adjustedContentInset", 0) { v, _ in
            let i = v.adjustedContentInset
            return value(CGRect(x: i.top, y: i.left, width: i.bottom, height: i.right))
        }
        add(UIScrollView.self, "setContentOffset:animated:", 2) { v, a in v.setContentOffset(point(a[0]), animated: bool(a[1])); return none }
        // Controls
        add(UIControl.self, "sendActionsForControlEvents:", 1) { c, a in c.sendActions(for: UIControlEvents(rawValue: UInt(a[0].i))); return none }
        add(UIControl.self, "isEnabled", 0) { c, _ in value(c.isEnabled) }
        add(UIButton.self, "currentTitle", 0) { b, _ in value(b.currentTitle) }
        add(UISegmentedControl.self, "selectedSegmentIndex", 0) { c, _ in var r = uik_value(); r.type = Int32(UIK_VALUE_INT.rawValue); r.i = Int64(c.selectedSegmentIndex); return r }
        add(UISegmentedControl.self, "titleForSegmentAtIndex:", 1) { c, a in a[0].i >= 0 ? value(c.titleForSegment(at: Int(a[0].i))) : value(nil as String?) }
        // Responders
        add(UIResponder.self, "nextResponder", 0) { r, _ in value(r.next) }
        add(UIResponder.self, "becomeFirstResponder", 0) { r, _ in value(r.becomeFirstResponder()) }
        add(UIResponder.self, "resignFirstResponder", 0) { r, _ in value(r.resignFirstResponder()) }
        add(UIResponder.self, "isFirstResponder", 0) { r, _ in value(r.isFirstResponder) }
        // Controllers
        add(UIViewController.self, "view", 0) { c, _ in value(c.view) }
        add(UIViewController.self, "viewIfLoaded", 0) { c, _ in value(c.viewIfLoaded) }
        add(UIViewController.self, "title", 0) { c, _ in value(c.title) }
        add(UIViewController.self, "setTitle:", 1) { c, a in c.title = string(a[0]); return none }
        add(UIViewController.self, "presentedViewController", 0) { c, _ in value(c.presentedViewController) }
        add(UIViewController.self, "presentingViewController", 0) { c, _ in value(c.presentingViewController) }
        add(UIViewController.self, "parentViewController", 0) { c, _ in value(c.parent) }
        add(UIViewController.self, "navigationController", 0) { c, _ in value(c.navigationController) }
        add(UIViewController.self, "isBeingDismissed", 0) { c, _ in value(c.isBeingDismissed) }
        // The children one at a time: a member's value holds no arrays.
        add(UIViewController.self, "_childViewControllerCount", 0) { c, _ in var r = uik_value(); r.type = Int32(UIK_VALUE_INT.rawValue); r.i = Int64(c.children.count); return r }
        add(UIViewController.self, "_childViewControllerAtIndex:", 1) { c, a in a[0].i >= 0 && a[0].i < c.children.count ? value(c.children[Int(a[0].i)]) : value(nil as AnyObject?) }
        add(UIViewController.self, "presentViewController:animated:completion:", 3) { c, a in
            guard let vc = object(a[0], UIViewController.self) else { return nil }
            c.present(vc, animated: bool(a[1]))
            return none
        }
        add(UIViewController.self, "dismissViewControllerAnimated:completion:", 2) { c, a in c.dismiss(animated: bool(a[0])); return none }
        add(UIViewController.self, "viewWillAppear:", 1) { c, a in c.viewWillAppear(bool(a[0])); return none }
        add(UIViewController.self, "viewDidAppear:", 1) { c, a in c.viewDidAppear(bool(a[0])); return none }
        add(UINavigationController.self, "topViewController", 0) { n, _ in value(n.topViewController) }
        add(UINavigationController.self, "popViewControllerAnimated:", 1) { n, a in value(n.popViewController(animated: bool(a[0]))) }
        add(UINavigationController.self, "pushViewController:animated:", 2) { n, a in
            guard let vc = object(a[0], UIViewController.self) else { return nil }
            n.pushViewController(vc, animated: bool(a[1]))
            return none
        }
        add(UITabBarController.self, "selectedIndex", 0) { t, _ in var v = uik_value(); v.type = Int32(UIK_VALUE_INT.rawValue); v.i = Int64(t.selectedIndex); return v }
        add(UITabBarController.self, "setSelectedIndex:", 1) { t, a in t.selectedIndex = Int(a[0].i); return none }
        add(UITabBarController.self, "selectedViewController", 0) { t, _ in value(t.selectedViewController) }
        // The controller tree for tools that walk it: arrays are read by count and index.
        add(UIViewController.self, "childViewControllers.count", 0) { c, _ in int(c.children.count) }
        add(UIViewController.self, "childViewControllers.objectAtIndex:", 1) { c, a in
            let i = Int(a[0].i)
            return value(c.children.indices.contains(i) ? c.children[i] : nil)
        }
        add(UIViewController.self, "navigationItem.title", 0) { c, _ in value(c.navigationItem.title) }
        add(UITableViewCell.self, "textLabel", 0) { c, _ in value(c.textLabel) }
        // Events as they reach windows.
        add(UIWindow.self, "sendEvent:", 1) { w, a in
            if let e = object(a[0], UIEvent.self) { w.sendEvent(e) }
            return none
        }
        add(UIEvent.self, "allTouches.count", 0) { e, _ in int(e.allTouches?.count ?? 0) }
        add(UIEvent.self, "allTouches.anyObject", 0) { e, _ in value(e.allTouches?.first) }
        add(UITouch.self, "phase", 0) { t, _ in int(t.phase.rawValue) }
        add(UITouch.self, "window", 0) { t, _ in value(t.window) }
        add(UITouch.self, "locationInView:", 1) { t, a in value(t.location(in: object(a[0], UIView.self))) }
        add(UINavigationController.self, "viewControllers.count", 0) { n, _ in int(n.viewControllers.count) }
        // Windows and the application
        add(UIWindow.self, "rootViewController", 0) { w, _ in value(w.rootViewController) }
        add(UIWindow.self, "isKeyWindow", 0) { w, _ in value(w.isKeyWindow) }
        add(UIWindow.self, "makeKeyAndVisible", 0) { w, _ in w.makeKeyAndVisible(); return none }
        add(UIApplication.self, "keyWindow", 0) { a, _ in value(a.keyWindow) }
        add(UIApplication.self, "delegate", 0) { a, _ in value(a.delegate) }
    }
}

extension UIView {
    /// The view tree with each view's frame, ambiguous layouts marked as on the platform.
    public func _autolayoutTrace() -> String {
        var lines: [String] = []
        func walk(_ v: UIView, _ depth: Int) {
            let mark = v.hasAmbiguousLayout ? " - AMBIGUOUS LAYOUT" : ""
            let f = v.frame
            lines.append(String(repeating: "|   ", count: depth) + "*\(type(of: v)):\(v.accessibilityIdentifier.map { " '\($0)'" } ?? "") (\(f.minX), \(f.minY), \(f.width), \(f.height))" + mark)
            for s in v.subviews { walk(s, depth + 1) }
        }
        walk(window ?? self, 0)
        return "\n" + lines.joined(separator: "\n")
    }
}
