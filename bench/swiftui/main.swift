// A 500-row list: re-evaluated and laid out by SwiftUI after invalidateEverything, against the
// toolkit's table reloading the same rows; prints both times and their ratio (SwiftUI / table).
import Foundation
import SwiftUI

let rowCount = 500

func bestMs(_ rounds: Int, _ body: () -> Void) -> Double {
    var best = Double.infinity
    for _ in 0..<rounds {
        let start = DispatchTime.now().uptimeNanoseconds
        body()
        best = min(best, Double(DispatchTime.now().uptimeNanoseconds - start) / 1e6)
    }
    return best
}

struct Rows: View {
    var body: some View {
        List {
            ForEach(0..<rowCount) { i in
                HStack(spacing: 12) {
                    Image(systemName: "circle")
                    VStack(alignment: .leading, spacing: 2) {
                        Text("Row \(i)")
                        Text("The detail of row \(i)").font(.caption)
                    }
                }
            }
        }
    }
}

final class TableSource: UITableViewDataSource {
    func tableView(_ tableView: UITableView, numberOfRowsInSection section: Int) -> Int { rowCount }
    func tableView(_ tableView: UITableView, cellForRowAt indexPath: IndexPath) -> UITableViewCell {
        let cell = tableView.dequeueReusableCell(withIdentifier: "row") ?? UITableViewCell(style: .subtitle, reuseIdentifier: "row")
        cell.imageView?.image = UIImage(systemName: "circle")
        cell.textLabel?.text = "Row \(indexPath.row)"
        cell.detailTextLabel?.text = "The detail of row \(indexPath.row)"
        return cell
    }
}

MainActor.assumeIsolated {
    let frame = CGRect(x: 0, y: 0, width: 393, height: 852)
    let window = UIWindow(frame: frame)
    let host = UIHostingController(rootView: Rows())
    window.rootViewController = host
    window.makeKeyAndVisible()
    window.layoutIfNeeded()
    let ours = bestMs(20) {
        DebugReplaceableView.invalidateEverything()
        window.layoutIfNeeded()
    }

    let other = UIWindow(frame: frame)
    let controller = UIViewController()
    let table = UITableView(frame: frame, style: .insetGrouped)
    let source = TableSource()
    table.dataSource = source
    table.autoresizingMask = [.flexibleWidth, .flexibleHeight]
    controller.view.addSubview(table)
    other.rootViewController = controller
    other.makeKeyAndVisible()
    other.layoutIfNeeded()
    let theirs = bestMs(20) {
        table.reloadData()
        other.layoutIfNeeded()
    }
    print(String(format: "swiftui: %d rows re-evaluated and laid out %.2f ms, table reloaded %.2f ms, ratio %.2f (goal <= 2)",
                 rowCount, ours, theirs, ours / theirs))
}
