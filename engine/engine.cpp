// Placeholder translation unit; the engine's classes live in their own files.
