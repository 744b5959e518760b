// Placeholder translation unit for a directory that has no sources yet.
