"""Device modules of orvanta."""
