"""Table database client."""
