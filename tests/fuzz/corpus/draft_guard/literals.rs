const Q: char = '"'; /* /* nested */ */ const S: &str = r#"raw "# ;
