// Draws a controls screen at 3x through the toolkit, then the same boxes and text runs with bare
// cairo and pango, and prints both times and their ratio (ours / bare).
import Foundation
import UIKit
import UIKitCore

typealias BareDraw = @convention(c) (UnsafePointer<uik_box>?, Int, UnsafePointer<uik_text_run>?, Int,
                                     UnsafeMutableRawPointer?, Int32, Int32, Int32, Double) -> Void

func bestMs(_ rounds: Int, _ body: () -> Void) -> Double {
    var best = Double.infinity
    for _ in 0..<rounds {
        let start = DispatchTime.now().uptimeNanoseconds
        body()
        best = min(best, Double(DispatchTime.now().uptimeNanoseconds - start) / 1e6)
    }
    return best
}

MainActor.assumeIsolated {
    let window = UIWindow(frame: CGRect(x: 0, y: 0, width: 393, height: 852))
    let root = UIViewController()
    root.view.backgroundColor = .systemBackground
    let stack = UIStackView()
    stack.axis = .vertical
    stack.spacing = 16
    stack.alignment = .center
    stack.translatesAutoresizingMaskIntoConstraints = false
    let counter = UIButton(configuration: .filled())
    counter.setTitle("Tapped 0 times", for: .normal)
    let segments = UISegmentedControl(items: ["One", "Two", "Three"])
    segments.selectedSegmentIndex = 0
    // Only what the baseline can draw too: boxes and text (no switch track, no symbols).
    var views: [UIView] = [counter, segments]
    for i in 0..<12 {
        let label = UILabel()
        label.text = "Row \(i): the quick brown fox jumps over the lazy dog"
        label.font = .systemFont(ofSize: i % 3 == 0 ? 20 : 15, weight: i % 2 == 0 ? .semibold : .regular)
        views.append(label)
    }
    for v in views { stack.addArrangedSubview(v) }
    root.view.addSubview(stack)
    NSLayoutConstraint.activate([
        stack.centerXAnchor.constraint(equalTo: root.view.centerXAnchor),
        stack.topAnchor.constraint(equalTo: root.view.safeAreaLayoutGuide.topAnchor, constant: 20),
        stack.widthAnchor.constraint(lessThanOrEqualTo: root.view.widthAnchor, constant: -32),
    ])
    window.rootViewController = root
    window.makeKeyAndVisible()

    let width = 393 * 3, height = 852 * 3, stride = width * 4
    let pixels = UnsafeMutableRawPointer.allocate(byteCount: stride * height, alignment: 16)
    defer { pixels.deallocate() }
    _ = uik_render_into(pixels, Int32(width), Int32(height), Int32(stride))

    let here = URL(fileURLWithPath: CommandLine.arguments[0]).deletingLastPathComponent().path
    guard let library = dlopen(here + "/libpevra-uikit-bare.so", RTLD_NOW),
          let symbol = dlsym(library, "pevra_bare_draw") else {
        print("uikit: the baseline library is missing")
        exit(1)
    }
    let bare = unsafeBitCast(symbol, to: BareDraw.self)
    var runs: UnsafePointer<uik_text_run>?
    var boxes: UnsafePointer<uik_box>?
    let runCount = uik_text_runs(&runs)
    let boxCount = uik_boxes(&boxes)
    // Copies: the toolkit's lists are replaced by its next draw.
    let runCopy = Array(UnsafeBufferPointer(start: runs, count: runCount))
    let boxCopy = Array(UnsafeBufferPointer(start: boxes, count: boxCount))

    let rounds = 30
    let ours = bestMs(rounds) {
        for _ in 0..<5 { _ = uik_render_into(pixels, Int32(width), Int32(height), Int32(stride)) }
    }
    let theirs = bestMs(rounds) {
        runCopy.withUnsafeBufferPointer { r in
            boxCopy.withUnsafeBufferPointer { b in
                for _ in 0..<5 { bare(b.baseAddress, b.count, r.baseAddress, r.count, pixels, Int32(width), Int32(height), Int32(stride), 3) }
            }
        }
    }
    print(String(format: "controls screen at 3x, %d text runs, %d boxes, 5 frames: toolkit %.2f ms, bare cairo/pango %.2f ms, ratio %.2f (goal <= 1.5)",
                 runCount, boxCount, ours, theirs, ours / theirs))
}
