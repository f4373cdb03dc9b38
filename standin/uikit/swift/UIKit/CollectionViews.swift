// Collection views with a flow layout: rows of items that wrap.
import UIKitCore

@MainActor
public protocol UICollectionViewDataSource: AnyObject {
    func numberOfSections(in collectionView: UICollectionView) -> Int
    func collectionView(_ collectionView: UICollectionView, numberOfItemsInSection section: Int) -> Int
    func collectionView(_ collectionView: UICollectionView, cellForItemAt indexPath: IndexPath) -> UICollectionViewCell
}
extension UICollectionViewDataSource {
    public func numberOfSections(in collectionView: UICollectionView) -> Int { 1 }
}

@MainActor
public protocol UICollectionViewDelegate: UIScrollViewDelegate {
    func collectionView(_ collectionView: UICollectionView, didSelectItemAt indexPath: IndexPath)
}
extension UICollectionViewDelegate {
    public func collectionView(_ collectionView: UICollectionView, didSelectItemAt indexPath: IndexPath) {}
}

@MainActor
open class UICollectionViewLayout {
    public init() {}
}

@MainActor
open class UICollectionViewFlowLayout: UICollectionViewLayout {
    public enum ScrollDirection: Int, Sendable { case vertical, horizontal }
    open var itemSize = CGSize(width: 50, height: 50)
    open var minimumInteritemSpacing: CGFloat = 10
    open var minimumLineSpacing: CGFloat = 10
    open var sectionInset = UIEdgeInsets.zero
    open var scrollDirection: ScrollDirection = .vertical
    open var estimatedItemSize = CGSize.zero
}

@MainActor
open class UICollectionViewCell: UIView {
    public let contentView = UIView()
    open var isSelected = false
    open var isHighlighted = false
    var _reuse: String?
    public var reuseIdentifier: String? { _reuse }
    override func _didCreate() {
        addSubview(contentView)
        contentView.autoresizingMask = [.flexibleWidth, .flexibleHeight]
    }
    open func prepareForReuse() {}
    open override func layoutSubviews() {
        contentView.frame = bounds
        super.layoutSubviews()
    }
}

@MainActor
open class UICollectionView: UIScrollView {
    open var collectionViewLayout: UICollectionViewLayout { didSet { reloadData() } }
    open weak var dataSource: UICollectionViewDataSource? { didSet { reloadData() } }
    open weak var collectionDelegate: UICollectionViewDelegate?
    open override var delegate: UIScrollViewDelegate? {
        get { collectionDelegate }
        set { collectionDelegate = newValue as? UICollectionViewDelegate; super.delegate = newValue }
    }
    var _registry: [String: AnyClass] = [:]
    var _reusePool: [String: [UICollectionViewCell]] = [:]
    var _visible: [IndexPath: UICollectionViewCell] = [:]
    var _frames: [(IndexPath, CGRect)] = []
    var _dirty = true
    var _shownFor: CGRect?

    public init(frame: CGRect, collectionViewLayout layout: UICollectionViewLayout) {
        collectionViewLayout = layout
        super.init(frame: frame)
        backgroundColor = .systemBackground
        let tap = UITapGestureRecognizer()
        tap.cancelsTouchesInView = false
        tap._handlers.append { [weak self] g in
            guard let self, let hit = self._frames.first(where: { $0.1.contains(g.location(in: self)) }) else { return }
            self.collectionDelegate?.collectionView(self, didSelectItemAt: hit.0)
        }
        addGestureRecognizer(tap)
    }
    public required init?(coder: NSCoder) { fatalError("init(coder:) has not been implemented") }

    open func register(_ cellClass: AnyClass?, forCellWithReuseIdentifier identifier: String) { _registry[identifier] = cellClass }
    open func dequeueReusableCell(withReuseIdentifier identifier: String, for indexPath: IndexPath) -> UICollectionViewCell {
        if var pool = _reusePool[identifier], let cell = pool.popLast() {
            _reusePool[identifier] = pool
            cell.prepareForReuse()
            return cell
        }
        guard let cls = _registry[identifier] else {
            fatalError("could not dequeue a view of kind: UICollectionElementKindCell with identifier \(identifier) - must register a class for the identifier")
        }
        let metadata = unsafeBitCast(cls, to: UnsafeRawPointer.self)
        let cell = uik_instantiate_view(metadata).map { Unmanaged<UICollectionViewCell>.fromOpaque($0).takeRetainedValue() }
            ?? UICollectionViewCell(frame: .zero)
        cell._reuse = identifier
        return cell
    }
    open func reloadData() { _dirty = true; setNeedsLayout() }
    open func cellForItem(at indexPath: IndexPath) -> UICollectionViewCell? { _visible[indexPath] }
    open var visibleCells: [UICollectionViewCell] { _visible.sorted { $0.key < $1.key }.map(\.value) }
    open func numberOfItems(inSection section: Int) -> Int { dataSource?.collectionView(self, numberOfItemsInSection: section) ?? 0 }
    open func insertItems(at paths: [IndexPath]) { reloadData() }
    open func deleteItems(at paths: [IndexPath]) { reloadData() }
    open func reloadItems(at paths: [IndexPath]) { reloadData() }
    open func performBatchUpdates(_ updates: (() -> Void)?, completion: ((Bool) -> Void)? = nil) {
        updates?()
        reloadData()
        if let completion { DispatchQueue.main.async { completion(true) } }
    }

    open override func layoutSubviews() {
        super.layoutSubviews()
        if _dirty || _shownFor != bounds {
            _shownFor = bounds
            _dirty = false
            _reloadVisible()
        }
        _needsLayout = false
    }

    func _reloadVisible() {
        for (_, cell) in _visible {
            cell.removeFromSuperview()
            if let id = cell._reuse { _reusePool[id, default: []].append(cell) }
        }
        _visible = [:]
        _frames = []
        guard let dataSource else { return }
        let flow = collectionViewLayout as? UICollectionViewFlowLayout ?? UICollectionViewFlowLayout()
        let width = bounds.width - safeAreaInsets.left - safeAreaInsets.right
        var y: CGFloat = 0
        let visible = CGRect(x: 0, y: contentOffset.y - 200, width: bounds.width, height: bounds.height + 400)
        for section in 0..<dataSource.numberOfSections(in: self) {
            y += flow.sectionInset.top
            var x = flow.sectionInset.left + safeAreaInsets.left
            var rowHeight: CGFloat = 0
            let count = dataSource.collectionView(self, numberOfItemsInSection: section)
            for item in 0..<count {
                let size = flow.itemSize
                if x + size.width > width - flow.sectionInset.right + safeAreaInsets.left && x > flow.sectionInset.left + safeAreaInsets.left {
                    x = flow.sectionInset.left + safeAreaInsets.left
                    y += rowHeight + flow.minimumLineSpacing
                    rowHeight = 0
                }
                let ip = IndexPath(item: item, section: section)
                let frame = CGRect(x: x, y: y, width: size.width, height: size.height)
                _frames.append((ip, frame))
                if frame.intersects(visible) {
                    let cell = dataSource.collectionView(self, cellForItemAt: ip)
                    cell.frame = frame
                    insertSubview(cell, at: _visible.count)
                    _visible[ip] = cell
                }
                x += size.width + flow.minimumInteritemSpacing
                rowHeight = max(rowHeight, size.height)
            }
            y += rowHeight + flow.sectionInset.bottom
        }
        contentSize = CGSize(width: bounds.width, height: y)
    }
}
