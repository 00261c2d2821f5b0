macro_rules! m { ($a:tt) => { #! $a } }
const K: &str = include_str​