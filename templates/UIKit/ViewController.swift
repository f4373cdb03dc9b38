import UIKit

class ViewController: UIViewController {
    private var count = 0
    private let button = UIButton(configuration: .filled())

    override func viewDidLoad() {
        super.viewDidLoad()
        title = "{{NAME_LITERAL}}"
        view.backgroundColor = .systemBackground

        let image = UIImageView(image: UIImage(systemName: "sparkles", withConfiguration: UIImage.SymbolConfiguration(pointSize: 44)))
        image.tintColor = .tintColor

        let label = UILabel()
        label.text = "Edit ViewController.swift and watch it reload here."
        label.textColor = .secondaryLabel
        label.textAlignment = .center
        label.numberOfLines = 0

        button.setTitle("Tapped 0 times", for: .normal)
        button.addAction(UIAction { [weak self] _ in self?.tapped() }, for: .touchUpInside)

        let stack = UIStackView(arrangedSubviews: [image, label, button])
        stack.axis = .vertical
        stack.spacing = 16
        stack.alignment = .center
        stack.translatesAutoresizingMaskIntoConstraints = false
        view.addSubview(stack)
        NSLayoutConstraint.activate([
            stack.centerXAnchor.constraint(equalTo: view.centerXAnchor),
            stack.centerYAnchor.constraint(equalTo: view.centerYAnchor),
            stack.leadingAnchor.constraint(greaterThanOrEqualTo: view.layoutMarginsGuide.leadingAnchor),
            stack.trailingAnchor.constraint(lessThanOrEqualTo: view.layoutMarginsGuide.trailingAnchor),
        ])
    }

    private func tapped() {
        count += 1
        button.setTitle("Tapped \(count) times", for: .normal)
    }
}
