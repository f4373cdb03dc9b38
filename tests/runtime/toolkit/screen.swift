// A screen for the inspection tests over the real toolkit: a cut title, a word broken across lines,
// an accessibility element that is no view, and a sheet presented over it all.
import UIKit

@MainActor var testWindow: UIWindow?

@_cdecl("pevra_test_screen")
public func pevraTestScreen() {
    MainActor.assumeIsolated {
        let window = UIWindow(frame: CGRect(x: 0, y: 0, width: 390, height: 844))
        let root = UIViewController()
        root.view.backgroundColor = .white
        let cut = UIButton(type: .system)
        cut.setTitle("Loading everything you asked for", for: .normal)
        cut.frame = CGRect(x: 20, y: 100, width: 120, height: 44)
        // Text drawn inside an element that is no label, as a hosting view shows it.
        let split = UIView(frame: CGRect(x: 20, y: 200, width: 60, height: 120))
        split.isAccessibilityElement = true
        split.accessibilityLabel = "Continue"
        split.accessibilityTraits = .staticText
        let text = UILabel(frame: split.bounds)
        text.numberOfLines = 0
        text.font = .systemFont(ofSize: 24)
        text.text = "Continue"
        split.addSubview(text)
        let unlabelled = UIButton(type: .system)
        unlabelled.frame = CGRect(x: 200, y: 100, width: 44, height: 44)
        let chart = UIView(frame: CGRect(x: 200, y: 200, width: 150, height: 150))
        let bar = UIAccessibilityElement(accessibilityContainer: chart)
        bar.accessibilityLabel = "March"
        bar.accessibilityTraits = .button
        chart.accessibilityElements = [bar]
        // Faint text: bold at 14 points counts as large, regular at 14 does not.
        let bold = UILabel(frame: CGRect(x: 20, y: 400, width: 300, height: 30))
        bold.text = "Faint bold words"
        bold.font = .boldSystemFont(ofSize: 14)
        bold.textColor = UIColor(white: 0.7, alpha: 1)
        let regular = UILabel(frame: CGRect(x: 20, y: 450, width: 300, height: 30))
        regular.text = "Faint regular words"
        regular.font = .systemFont(ofSize: 14)
        regular.textColor = UIColor(white: 0.7, alpha: 1)
        for v in [cut, split, unlabelled, chart, bold, regular] { root.view.addSubview(v) }
        window.rootViewController = root
        window.makeKeyAndVisible()
        bar.accessibilityFrameInContainerSpace = CGRect(x: 10, y: 10, width: 20, height: 20)
        testWindow = window
    }
}

@_cdecl("pevra_test_present")
public func pevraTestPresent() {
    MainActor.assumeIsolated {
        let sheet = UIViewController()
        sheet.view.backgroundColor = .white
        let close = UIButton(type: .system)
        close.frame = CGRect(x: 20, y: 100, width: 44, height: 44)
        sheet.view.addSubview(close)
        testWindow?.rootViewController?.present(sheet, animated: false)
    }
}

// A screen to turn: a button that counts its taps, an element that is no view, and a scroll view
// with more to show than fits. Every other window is hidden, and this one is hidden again by
// pevra_test_turning_screen_done, so the tests need not run in any order.
@MainActor var turningWindow: UIWindow?
@MainActor var turnTaps = 0
@MainActor var turningChart: UIView?

@_cdecl("pevra_test_turning_screen")
public func pevraTestTurningScreen() {
    MainActor.assumeIsolated {
        for w in UIApplication.shared.windows { w.isHidden = true }
        let window = UIWindow(frame: UIScreen.main.bounds)
        let root = UIViewController()
        root.view.backgroundColor = .white
        let turn = UIButton(type: .system)
        turn.setTitle("Turn", for: .normal)
        turn.backgroundColor = .red
        turn.frame = CGRect(x: 300, y: 40, width: 80, height: 44)
        turn.addAction(UIAction { _ in turnTaps += 1 }, for: .touchUpInside)
        let chart = UIView(frame: CGRect(x: 100, y: 40, width: 100, height: 100))
        turningChart = chart
        let bar = UIAccessibilityElement(accessibilityContainer: chart)
        bar.accessibilityLabel = "Bar"
        bar.accessibilityTraits = .button
        chart.accessibilityElements = [bar]
        let list = UIScrollView(frame: CGRect(x: 0, y: 150, width: 600, height: 200))
        list.contentInsetAdjustmentBehavior = .never
        list.contentSize = CGSize(width: 600, height: 1000)
        for v in [turn, chart, list] { root.view.addSubview(v) }
        window.rootViewController = root
        window.makeKeyAndVisible()
        bar.accessibilityFrameInContainerSpace = CGRect(x: 10, y: 10, width: 20, height: 20)
        turningWindow = window
    }
}

@_cdecl("pevra_test_turn_taps")
public func pevraTestTurnTaps() -> Int { MainActor.assumeIsolated { turnTaps } }

@_cdecl("pevra_test_turning_screen_done")
public func pevraTestTurningScreenDone() {
    MainActor.assumeIsolated { turningWindow?.isHidden = true }
}

@_cdecl("pevra_test_move_chart")
public func pevraTestMoveChart(_ x: Double, _ y: Double) {
    MainActor.assumeIsolated { turningChart?.frame.origin = CGPoint(x: x, y: y) }
}

// A view only its superview holds, which counts its moves to another superview.
final class LoneView: UIView {
    nonisolated(unsafe) static var moves = 0
    override func didMoveToSuperview() { Self.moves += 1 }
}
@MainActor var loneParent: UIView?

@_cdecl("pevra_test_lone_view")
public func pevraTestLoneView() -> UnsafeMutableRawPointer {
    nonisolated(unsafe) var lone: UnsafeMutableRawPointer?
    MainActor.assumeIsolated {
        let parent = UIView(frame: CGRect(x: 0, y: 0, width: 100, height: 100))
        parent.addSubview(LoneView(frame: parent.bounds))
        loneParent = parent
        lone = Unmanaged.passUnretained(parent.subviews[0]).toOpaque()
    }
    return lone!
}

@_cdecl("pevra_test_lone_moves")
public func pevraTestLoneMoves() -> Int { LoneView.moves }

// A screen with a text field being typed into: the system keyboard shows over the lower part.
// pevra_test_typing_screen_rebuild takes the field out and puts it back in one turn, as SwiftUI
// rebuilds a screen in place; pevra_test_typing_screen_leave takes it away, as a screen that goes does.
@MainActor var typingWindow: UIWindow?
@MainActor var typingField: UITextField?

@_cdecl("pevra_test_typing_screen")
public func pevraTestTypingScreen() {
    MainActor.assumeIsolated {
        for w in UIApplication.shared.windows { w.isHidden = true }
        let window = UIWindow(frame: UIScreen.main.bounds)
        let root = UIViewController()
        root.view.backgroundColor = .white
        let field = UITextField(frame: CGRect(x: 20, y: 100, width: 300, height: 44))
        field.placeholder = "Name"
        root.view.addSubview(field)
        window.rootViewController = root
        window.makeKeyAndVisible()
        field.becomeFirstResponder()
        typingWindow = window
        typingField = field
    }
}

@_cdecl("pevra_test_keyboard_shown")
public func pevraTestKeyboardShown() -> Bool { MainActor.assumeIsolated { !UIRemoteKeyboardWindow.shared.isHidden } }

@_cdecl("pevra_test_typing_screen_rebuild")
public func pevraTestTypingScreenRebuild() {
    MainActor.assumeIsolated {
        guard let field = typingField, let parent = field.superview else { return }
        field.removeFromSuperview()
        parent.addSubview(field)
    }
}

@_cdecl("pevra_test_typing_screen_leave")
public func pevraTestTypingScreenLeave() {
    MainActor.assumeIsolated {
        typingField?.removeFromSuperview()
        typingField = nil
    }
}

@_cdecl("pevra_test_typing_screen_done")
public func pevraTestTypingScreenDone() {
    MainActor.assumeIsolated { typingWindow?.isHidden = true }
}
