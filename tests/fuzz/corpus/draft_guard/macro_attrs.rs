macro_rules! m { ($(#[$a:meta])* $i:ident) => { $(#[$a])* fn $i() {} } }
