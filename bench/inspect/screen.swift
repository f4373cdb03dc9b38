// A screen of many small labels under one controller, built through the stand-in UIKit for the
// inspection benchmark (bench/inspect.sh).
import UIKit

@MainActor var benchWindow: UIWindow?

@_cdecl("pevra_bench_inspect_screen")
public func pevraBenchInspectScreen(_ count: Int32) {
    MainActor.assumeIsolated {
        let window = UIWindow(frame: CGRect(x: 0, y: 0, width: 390, height: 844))
        let root = UIViewController()
        root.view.backgroundColor = .systemBackground
        let columns = 20
        let rows = (Int(count) + columns - 1) / columns
        let width = 390.0 / Double(columns), height = 844.0 / Double(max(rows, 1))
        for i in 0..<Int(count) {
            let label = UILabel(frame: CGRect(x: Double(i % columns) * width, y: Double(i / columns) * height,
                                              width: width - 1, height: height - 1))
            label.text = "L\(i)"
            label.font = .systemFont(ofSize: 9)
            label.textColor = i % 7 == 0 ? UIColor(white: 0.7, alpha: 1) : .label
            root.view.addSubview(label)
        }
        window.rootViewController = root
        window.makeKeyAndVisible()
        benchWindow = window
    }
}
