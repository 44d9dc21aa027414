// Placeholder translation unit; replaced by the App's entry point.
